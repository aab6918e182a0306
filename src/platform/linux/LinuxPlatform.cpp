/*
 * Builds the desktop's services once, in the constructor, and hands them out as plain pointers or
 * references. The X11 services need an open display, so without one their accessors return null;
 * the pasteboard, alerts, trust check, audio and speech services exist either way, so theirs
 * return references. The audio and permission services share one sound server connection. Callers
 * own nothing they get here: the objects live as long as the platform.
 */
#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/PulseAudioBackend.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/PulseRecordingPermissions.h"
#include "platform/linux/QtAlerts.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11AccessibilityTrust.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventMonitors.h"
#include "platform/linux/X11HotKeyRegistrar.h"
#include "platform/linux/X11PasteKeystroke.h"
#include "platform/linux/X11Workspace.h"

#include <QGuiApplication>

namespace kelto::linux_platform {

// Declaration order matters, since members are destroyed in reverse. x11 comes first because
// services below it are given a reference or pointer to it, and paste follows workspace and
// monitors because it is built on both. Moving x11 down would destroy the display connection
// before its users.
struct LinuxPlatform::Parts {
    std::unique_ptr<X11Connection> x11;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<X11HotKeyRegistrar> hotKeys;
    std::unique_ptr<X11EventMonitors> monitors;
    std::unique_ptr<X11PasteKeystroke> paste;
    std::unique_ptr<QtPasteboard> pasteboard;
    std::unique_ptr<QtAlerts> alerts = std::make_unique<QtAlerts>();
    std::unique_ptr<X11AccessibilityTrust> trust = std::make_unique<X11AccessibilityTrust>();

    std::shared_ptr<PulseConnection> pulse;
    std::unique_ptr<PulseAudioHardware> hardware;
    std::unique_ptr<PulseAudioBackend> backend;
    std::unique_ptr<PulseRecordingPermissions> permissions;
    std::unique_ptr<PocketSphinxService> speech = std::make_unique<PocketSphinxService>();
};

LinuxPlatform::LinuxPlatform() : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    p.x11 = X11Connection::open();
    if (p.x11) {
        p.workspace = std::make_unique<X11Workspace>(*p.x11);
        p.hotKeys = std::make_unique<X11HotKeyRegistrar>(*p.x11);
        // The callback reads the application state each time it is called, so it follows later
        // focus changes.
        p.monitors = std::make_unique<X11EventMonitors>(*p.x11, [] {
            return QGuiApplication::applicationState() == Qt::ApplicationActive;
        });
        // Must come after workspace and monitors, which it is built from. It gets the monitors
        // even when eventMonitors() withholds them as unavailable.
        p.paste = std::make_unique<X11PasteKeystroke>(*p.x11, *p.workspace, p.monitors.get());
    }
    p.pasteboard = std::make_unique<QtPasteboard>(p.x11.get());
    // The connection is made on first use, off the main thread where it matters.
    p.pulse = PulseConnection::create(QStringLiteral("Kelto"));
    p.hardware = std::make_unique<PulseAudioHardware>(p.pulse);
    p.backend = std::make_unique<PulseAudioBackend>(p.pulse);
    p.permissions = std::make_unique<PulseRecordingPermissions>(p.pulse);
}

// Defaulted here, where Parts is complete, because unique_ptr cannot delete an incomplete type.
LinuxPlatform::~LinuxPlatform() = default;

X11Connection* LinuxPlatform::x11() const { return parts_->x11.get(); }
Workspace* LinuxPlatform::workspace() const { return parts_->workspace.get(); }
HotKeyRegistrar* LinuxPlatform::hotKeyRegistrar() const { return parts_->hotKeys.get(); }
EventMonitors* LinuxPlatform::eventMonitors() const
{
    // Monitors that exist but report themselves unavailable look the same to callers as no X
    // display.
    return parts_->monitors && parts_->monitors->isAvailable() ? parts_->monitors.get() : nullptr;
}
PasteKeystroke* LinuxPlatform::pasteKeystroke() const { return parts_->paste.get(); }
Pasteboard& LinuxPlatform::pasteboard() const { return *parts_->pasteboard; }
Alerts& LinuxPlatform::alerts() const { return *parts_->alerts; }
AccessibilityTrust& LinuxPlatform::accessibilityTrust() const { return *parts_->trust; }
AudioHardware& LinuxPlatform::audioHardware() const { return *parts_->hardware; }
AudioBackend& LinuxPlatform::audioBackend() const { return *parts_->backend; }
RecordingPermissions& LinuxPlatform::recordingPermissions() const { return *parts_->permissions; }
SpeechRecognitionService& LinuxPlatform::speechRecognition() const { return *parts_->speech; }

} // namespace kelto::linux_platform
