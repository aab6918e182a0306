/*
 * Forwards each question about input access to one process-wide backend and gives a fixed answer
 * while none is installed: not trusted, the X11 route, no input methods.
 */
#include "delivery/AccessibilityPermissions.h"

#include "platform/AccessibilityTrust.h"

namespace kelto {

namespace {
// Not owned: whoever installs it keeps it alive while these calls can happen.
AccessibilityTrust* g_backend = nullptr;
}

bool AccessibilityPermissions::isProcessTrusted(bool prompt)
{
    // Without a platform backend nothing can be synthesised.
    return g_backend && g_backend->isProcessTrusted(prompt);
}

InputAccessRoute AccessibilityPermissions::route()
{
    return g_backend ? g_backend->route() : InputAccessRoute::x11Extensions;
}

std::optional<InputMethods> AccessibilityPermissions::inputMethods()
{
    return g_backend ? g_backend->inputMethods() : std::nullopt;
}

void AccessibilityPermissions::setBackend(AccessibilityTrust* backend) { g_backend = backend; }

} // namespace kelto
