#include "delivery/AccessibilityPermissions.h"

#include "platform/AccessibilityTrust.h"

namespace kelto {

namespace {
AccessibilityTrust* g_backend = nullptr;
}

bool AccessibilityPermissions::isProcessTrusted(bool prompt)
{
    // Without a platform backend nothing can be synthesised.
    return g_backend && g_backend->isProcessTrusted(prompt);
}

void AccessibilityPermissions::openAccessibilitySettings()
{
    if (g_backend)
        g_backend->openSettings();
}

void AccessibilityPermissions::setBackend(AccessibilityTrust* backend) { g_backend = backend; }


} // namespace kelto
