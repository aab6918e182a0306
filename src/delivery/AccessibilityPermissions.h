#pragma once

namespace kelto {

class AccessibilityTrust;

// The accessibility trust check, over the platform's trust seam.
class AccessibilityPermissions {
public:
    static bool isProcessTrusted(bool prompt);
    // Opens the place where the user grants input access.
    static void openAccessibilitySettings();
    // The application installs the platform's implementation at start; tests install a fake.
    static void setBackend(AccessibilityTrust* backend);
};

} // namespace kelto
