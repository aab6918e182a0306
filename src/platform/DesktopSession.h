#pragma once

#include <QString>

namespace kelto {

// The desktop backends. A new one is one folder beside platform/x11/, one value here, one branch
// in chooseDesktopBackend and one in the composition of the platform services.
// wayland: Kelto's windows (and, through it, the clipboard) stay on Xwayland where the session has
// it; the shortcut, paste and target-tracking methods come from what the compositor offers
// (InputMethods.h).
enum class DesktopBackend { x11, wayland, none };

// What the session says about itself.
struct SessionEnvironment {
    QString sessionType;    // XDG_SESSION_TYPE: x11, wayland, tty, ... (may be empty)
    QString display;        // DISPLAY
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString currentDesktop; // XDG_CURRENT_DESKTOP: GNOME, KDE, sway, ... (may be empty)

    static SessionEnvironment fromProcess();
};

struct DesktopBackendChoice {
    DesktopBackend backend = DesktopBackend::none;
    // Why this backend, or why there is none; the services that are missing say this reason.
    QString reason;
};

// X11 serves an X11 session; a Wayland session gets the Wayland backend, which keeps using
// Xwayland's DISPLAY where there is one.
DesktopBackendChoice chooseDesktopBackend(const SessionEnvironment& session);

// The Qt platform plugin Kelto's windows use, when the session's default is not the one: in a
// Wayland session with Xwayland the windows stay on X11 ("xcb"), where the pill can float above
// other windows and let clicks through; empty for Qt's own choice.
QString windowPlatformFor(const SessionEnvironment& session);

} // namespace kelto
