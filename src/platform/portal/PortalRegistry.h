#pragma once

#include <QDBusConnection>
#include <QString>

namespace kelto::portal {

inline constexpr const char* kRegistryInterface = "org.freedesktop.host.portal.Registry";

// How naming Kelto to the portal went.
struct RegistrationResult {
    enum class Outcome { registered, notOffered, failed };
    Outcome outcome = Outcome::notOffered;
    QString error; // the portal's words when it failed
};

// Names this connection's application to the desktop portal (org.freedesktop.host.portal.Registry,
// portal 1.19 and later), which an unsandboxed program has to do before any other portal call:
// without an application id some desktops (GNOME 48) discard its shortcuts. The portal looks for
// `appId`.desktop among the installed applications. Older portals lack the interface, which is no
// failure.
RegistrationResult registerApplication(const QDBusConnection& bus, const QString& appId, int timeoutMs);

} // namespace kelto::portal
