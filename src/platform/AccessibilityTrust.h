#pragma once

namespace kelto {

// Whether this process may synthesise input into other applications, and where the user grants
// it. On X11 with XTest and XInput2 the process is trusted.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isProcessTrusted(bool prompt) = 0;
    // Opens the place where the user grants the permission (Kelto's help page on Linux).
    virtual void openSettings() = 0;
};

} // namespace kelto
