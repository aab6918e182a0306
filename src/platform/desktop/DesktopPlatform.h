#pragma once

#include "platform/DesktopSession.h"

#include <memory>

namespace kelto {
class AccessibilityPermissions;
class Alerts;
class AudioBackend;
class AudioHardware;
class EventMonitors;
class HotKeyRegistrar;
class Pasteboard;
class Scheduler;
class PasteKeystroke;
class PreferencesStore;
class RecordingPermissions;
class SpeechRecognitionService;
class Workspace;

// Every platform service of this desktop session, made once by the composition root: the
// desktop backend that chooseDesktopBackend picks (X11; Wayland, with Xwayland where the session
// has it, and the input methods of InputMethods.h), the sound server and the system recogniser. Every accessor returns a service: where the session lacks one (no X
// display, no XInput2), a null object from NullPlatformServices.h stands in and says why.
class DesktopPlatform {
public:
    // Picks the backend from the process's session variables. `preferences` holds the shortcut
    // choices a desktop portal binds; without them the portal's shortcuts are not used.
    // Results of work off the main thread come back through `scheduler`, which outlives the platform.
    explicit DesktopPlatform(Scheduler& scheduler, const PreferencesStore* preferences = nullptr);
    DesktopPlatform(Scheduler& scheduler, const SessionEnvironment& session,
                    const PreferencesStore* preferences = nullptr);
    ~DesktopPlatform();
    DesktopPlatform(const DesktopPlatform&) = delete;
    DesktopPlatform& operator=(const DesktopPlatform&) = delete;

    // The backend in use (none when the chosen one could not connect) and why.
    const DesktopBackendChoice& backend() const;

    Workspace& workspace() const;
    HotKeyRegistrar& hotKeyRegistrar() const;
    EventMonitors& eventMonitors() const;
    PasteKeystroke& pasteKeystroke() const;
    Pasteboard& pasteboard() const;
    Alerts& alerts() const;
    AccessibilityPermissions& accessibilityTrust() const;

    AudioHardware& audioHardware() const;
    AudioBackend& audioBackend() const;
    RecordingPermissions& recordingPermissions() const;
    SpeechRecognitionService& speechRecognition() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace kelto
