#pragma once

#include "platform/InputMethods.h"

#include <optional>

namespace kelto {

// How this session lets a process synthesise input into other applications.
enum class InputAccessRoute {
    // The X server's XTest and XInput2 extensions: every client of an X11 session has them.
    x11Extensions,
    // A virtual keyboard through /dev/uinput (sessions without an X server): the user's account
    // must be allowed to open that device.
    uinput,
    // A Wayland session: each road (shortcut, paste, clipboard, ...) takes the best method the
    // desktop offers; inputMethods() says which, and what to do about the missing ones.
    waylandMethods,
};

// Whether this process may synthesise input into other applications. On X11 with XTest and
// XInput2 the process is trusted. There is no settings page to open on Linux: the onboarding
// window shows the steps of the session's route itself.
class AccessibilityPermissions {
public:
    virtual ~AccessibilityPermissions() = default;
    virtual bool isProcessTrusted(bool prompt) = 0;
    virtual InputAccessRoute route() const = 0;
    // The methods in use and, per missing road, why and the steps; none where one route serves
    // every road (X11).
    virtual std::optional<InputMethods> inputMethods() const { return std::nullopt; }
};

} // namespace kelto
