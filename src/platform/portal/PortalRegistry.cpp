/*
 * Sends one blocking Register call to the portal and sorts the answer into three outcomes, so that
 * a caller can tell a portal without the registry from a call that failed.
 */
#include "platform/portal/PortalRegistry.h"

#include "platform/portal/PortalRequest.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

namespace kelto::portal {

RegistrationResult registerApplication(const QDBusConnection& bus, const QString& appId, int timeoutMs)
{
    if (!bus.isConnected())
        return {RegistrationResult::Outcome::failed, QStringLiteral("there is no session bus")};
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QString::fromLatin1(kRegistryInterface), QStringLiteral("Register"));
    call << appId << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {RegistrationResult::Outcome::registered, {}};
    const QDBusError error(reply);
    // All three mean that a portal answered but has no such registry. Anything else, such as a
    // timeout, a refusal or no portal service at all, ends as failed with the error's text.
    switch (error.type()) {
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
        return {RegistrationResult::Outcome::notOffered, error.message()};
    default:
        break;
    }
    return {RegistrationResult::Outcome::failed, error.message()};
}

} // namespace kelto::portal
