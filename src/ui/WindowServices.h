#pragma once

namespace kelto {

class AudioDeviceManager;
class DictationHistoryManager;
class DictationRecorder;
class LanguageDetectorService;
class NotificationHub;
class PreferencesStore;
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
    // Where the settings announce changes the rest of the application follows.
    NotificationHub& notifications;
};

} // namespace kelto
