#pragma once

#include <memory>

namespace kelto {
class AccessibilityTrust;
class Alerts;
class AudioBackend;
class AudioHardware;
class EventMonitors;
class HotKeyRegistrar;
class Pasteboard;
class PasteKeystroke;
class RecordingPermissions;
class SpeechRecognitionService;
class Workspace;
} // namespace kelto

namespace kelto::linux_platform {

class PulseConnection;
class X11Connection;

// Every real platform service of a Linux desktop, made once by the composition root. The X11
// services are null without an X display (a Wayland session without XWayland): dictation then
// runs without shortcuts and pasting.
class LinuxPlatform {
public:
    LinuxPlatform();
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    X11Connection* x11() const;
    Workspace* workspace() const;
    HotKeyRegistrar* hotKeyRegistrar() const;
    EventMonitors* eventMonitors() const;
    PasteKeystroke* pasteKeystroke() const;
    Pasteboard& pasteboard() const;
    Alerts& alerts() const;
    AccessibilityTrust& accessibilityTrust() const;

    AudioHardware& audioHardware() const;
    AudioBackend& audioBackend() const;
    RecordingPermissions& recordingPermissions() const;
    SpeechRecognitionService& speechRecognition() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace kelto::linux_platform
