#pragma once

#include "platform/AccessibilityPermissions.h"

namespace kelto::x11 {

// An X11 session with the XTest and XInput2 extensions can synthesise and observe input: the
// process is trusted. Where synthetic input needs /dev/uinput, trusted when it can be opened.
class X11AccessibilityTrust final : public AccessibilityPermissions {
public:
    bool isProcessTrusted(bool prompt) override;
    InputAccessRoute route() const override;
};

} // namespace kelto::x11
