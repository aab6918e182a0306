#pragma once

namespace kelto {

class AccessibilityPermissions;
class AudioDeviceManager;
class DictationHistoryManager;
class DictationRecorder;
class LanguageDetectorService;
class PreferencesStore;
class Scheduler;
class SpeechVocabulary;
class WhisperModelStore;

// The core objects the windows show and change. The composition root owns them; they outlive
// every window. Each page takes the ones it needs; the shell and the settings window hand them on.
struct WindowServices {
    PreferencesStore& preferences;
    DictationRecorder& recorder;
    LanguageDetectorService& languages;
    AudioDeviceManager& devices;
    DictationHistoryManager& history;
    WhisperModelStore& models;
    // The words the system recogniser can write.
    const SpeechVocabulary& systemVocabulary;
    // The main thread's clock, for the windows' timers.
    Scheduler& scheduler;
    // Whether Kelto may type into other windows, and how this session grants it.
    AccessibilityPermissions& accessibilityTrust;
};

} // namespace kelto
