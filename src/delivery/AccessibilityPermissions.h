#pragma once

#include "platform/AccessibilityTrust.h"

namespace kelto {

// The accessibility trust check, over the platform's trust seam.
class AccessibilityPermissions {
public:
    static bool isProcessTrusted(bool prompt);
    // How this session grants input access (X11 without a backend).
    static InputAccessRoute route();
    // The session's methods per road, where the session has several roads to input (Wayland).
    static std::optional<InputMethods> inputMethods();
    // The application installs the platform's implementation at start; tests install a fake.
    static void setBackend(AccessibilityTrust* backend);
};

} // namespace kelto
