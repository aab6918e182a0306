#pragma once

#include <QString>

namespace kelto {

// The desktop backends. A new one (e.g. Wayland) is one folder beside platform/x11/, one value
// here, one branch in chooseDesktopBackend and one in the composition of the platform services.
enum class DesktopBackend { x11, none };

// What the session says about itself.
struct SessionEnvironment {
    QString sessionType;    // XDG_SESSION_TYPE: x11, wayland, tty, ... (may be empty)
    QString display;        // DISPLAY
    QString waylandDisplay; // WAYLAND_DISPLAY

    static SessionEnvironment fromProcess();
};

struct DesktopBackendChoice {
    DesktopBackend backend = DesktopBackend::none;
    // Why this backend, or why there is none; the services that are missing say this reason.
    QString reason;
};

// X11 serves an X11 session and, through XWayland, a Wayland session that has a DISPLAY.
DesktopBackendChoice chooseDesktopBackend(const SessionEnvironment& session);

} // namespace kelto
