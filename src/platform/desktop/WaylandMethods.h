#pragma once

#include "platform/DesktopSession.h"
#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/InputMethods.h"
#include "platform/PasteKeystroke.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

class PreferencesStore;
class Scheduler;
namespace x11 {
class X11Connection;
} // namespace x11
namespace wayland {
class WaylandConnection;
} // namespace wayland

// The one place that knows the concrete classes of each method of a Wayland session: what the
// session offers (each backend's probe) and how each method is made. Everything else sees the
// seams.

struct MethodContext {
    SessionEnvironment session;
    // Xwayland's connection, when the session has Xwayland.
    x11::X11Connection* x11 = nullptr;
    // Whether the window that will receive the paste is a terminal (it gets Ctrl+Shift+V).
    std::function<bool()> targetIsTerminal;
    // Kelto's own connection to the compositor, opened on first use; null when none answers.
    std::function<wayland::WaylandConnection*()> waylandConnection;
    // The session bus, where the desktop portal answers; not connected: no portal.
    QDBusConnection sessionBus{QString()};
    // The user's shortcut choices, which the portal's shortcuts offer the desktop as their keys;
    // null: no portal shortcuts.
    const PreferencesStore* preferences = nullptr;
    // The main thread's clock, which the portal's shortcuts time key repeats by; null: no portal
    // shortcuts.
    Scheduler* scheduler = nullptr;
    // Called when a method made earlier fails on its own, later (the desktop refused it): the
    // roads are chosen again soon after, outside the method's own code.
    std::function<void()> methodFailedLater;
};

// A method that works only once the user allows it in the desktop's own dialog.
struct MissingConsent {
    bool asking = true; // false: declined, or left unanswered until Kelto stopped waiting
    QString reason;
};

// A method that was made, or why it could not be. `failure` tells later whether it broke at use.
template <class T>
struct MadeMethod {
    std::shared_ptr<T> service;
    QString error;
    std::function<std::optional<QString>()> failure;
    // While the desktop's consent is missing: whether the desktop is still asking, and why the
    // method waits, for people.
    std::function<std::optional<MissingConsent>()> consent;
    // Has the desktop ask for its consent again (after the user declined or left it unanswered).
    std::function<void()> askAgain;
};

// The keyboard side of one mechanism: its toggle shortcut and its key events (either may be a
// null object when the mechanism has no such thing).
struct KeyboardMethod {
    std::shared_ptr<HotKeyRegistrar> registrar;
    std::shared_ptr<EventMonitors> monitors;
};

// Whether the compositor's socket is there to be connected to.
bool waylandSocketExists(const SessionEnvironment& session);

// Everything the session offers, probed once at start (portals, compositor globals, devices).
SessionOffers probeSessionOffers(const MethodContext& context);
// The user's shortcut choices as the roads describe them (they may change in Settings).
void readShortcutChoices(SessionOffers& offers, const MethodContext& context);
// Probes again what the user can change while Kelto runs (device access after following the steps).
void probeLocalOffers(SessionOffers& offers);

MadeMethod<KeyboardMethod> makeKeyboardMethod(InputMechanism mechanism, const MethodContext& context);
// Where the paste method's session can also carry the clipboard (the portal's remote desktop)
// and `sessionClipboard` is given, that clipboard is made into it.
MadeMethod<PasteKeystroke> makePasteMethod(PasteMethod method, const MethodContext& context,
                                           MadeMethod<Pasteboard>* sessionClipboard = nullptr);
MadeMethod<Workspace> makeTargetMethod(TargetMethod method, const MethodContext& context);
// The clipboard methods that stand on their own (not ClipboardMethod::remoteDesktopPortal, which
// comes with the paste method).
MadeMethod<Pasteboard> makeClipboardMethod(ClipboardMethod method, const MethodContext& context);

} // namespace kelto
