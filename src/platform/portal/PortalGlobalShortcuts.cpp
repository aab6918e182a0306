/*
 * Runs one shortcut session over D-Bus: asks the portal to create it, waits, sends the shortcut
 * list, waits again, then passes the desktop's key signals on as Qt signals. Both waits end in
 * callbacks, so state_ decides what may start, and a list that arrives meanwhile is only noted
 * until an answer comes. sessionHandle_ picks this session's signals out of those on the portal's
 * shared object path; when it is empty there is nothing to close.
 */
#include "platform/portal/PortalGlobalShortcuts.h"

#include "platform/portal/PortalRequest.h"
#include "platform/portal/PortalTypes.h"
#include "support/Log.h"
#include "support/Messages.h"

#include <QStringList>

namespace kelto::portal {

namespace {

// The most telling source wins: a D-Bus error text, then a cancelled response, then a plain
// sentence. The step has to read well after both "refused to" and "could not", as "create a
// shortcut session" does.
QString failureText(const PortalRequest::Outcome& outcome, const char* step)
{
    if (!outcome.error.isEmpty())
        return QStringLiteral("The desktop portal refused to %1 (%2).").arg(QLatin1String(step), outcome.error);
    if (outcome.response == responseCancelled)
        return QStringLiteral("The desktop's request to allow Kelto's shortcuts was declined. Start Kelto again "
                              "and accept the shortcuts, or bind \"kelto --toggle\" in your desktop's keyboard "
                              "settings.");
    return QStringLiteral("The desktop could not %1.").arg(QLatin1String(step));
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus)
{
    registerPortalTypes();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() { close(); }

void PortalGlobalShortcuts::bind(const QList<ShortcutBinding>& bindings)
{
    // Stored before the state is looked at, so whichever request goes out next carries the newest
    // list.
    bindings_ = bindings;
    switch (state_) {
    case State::idle:
    case State::failed:
        createSession();
        break;
    case State::starting:
        // Sent once the session exists (or again once the current bind answered).
        bindPending_ = true;
        break;
    case State::ready:
        // Portals differ in whether a session may bind twice; a fresh session is always allowed.
        close();
        createSession();
        break;
    }
}

void PortalGlobalShortcuts::close()
{
    // Creation that failed and a session the desktop closed both leave the handle empty, so no
    // Close goes out for them.
    if (sessionHandle_.isEmpty())
        return;
    const QString service = QString::fromLatin1(kService);
    const QString iface = QString::fromLatin1(kGlobalShortcutsInterface);
    bus_.disconnect(service, QString::fromLatin1(kObjectPath), iface, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
    bus_.disconnect(service, QString::fromLatin1(kObjectPath), iface, QStringLiteral("Deactivated"), this,
                    SLOT(onDeactivated(QDBusMessage)));
    bus_.disconnect(service, QString::fromLatin1(kObjectPath), iface, QStringLiteral("ShortcutsChanged"), this,
                    SLOT(onShortcutsChanged(QDBusMessage)));
    bus_.disconnect(service, sessionHandle_, QString::fromLatin1(kSessionInterface), QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QVariantMap)));
    // send() does not wait for a reply, so a slow portal cannot hold up the caller, the destructor
    // included.
    bus_.send(QDBusMessage::createMethodCall(service, sessionHandle_, QString::fromLatin1(kSessionInterface),
                                             QStringLiteral("Close")));
    sessionHandle_.clear();
    // Going from failed to idle would wipe the reason in setState().
    if (state_ != State::failed)
        setState(State::idle);
}

void PortalGlobalShortcuts::createSession()
{
    if (!bus_.isConnected()) {
        setState(State::failed, msg::portal::noSessionBus);
        return;
    }
    setState(State::starting);
    bindPending_ = false;
    // The same token at every start: KDE names the shortcuts' owner after it and keeps the keys
    // it was given, so a new name at the next start would find its keys taken and stay unbound.
    const QString sessionToken = QStringLiteral("kelto_shortcuts");
    const QString expectedSession = sessionPath(bus_, sessionToken);

    // Signals of the session are watched before it exists, so that none is missed.
    const QString service = QString::fromLatin1(kService);
    const QString iface = QString::fromLatin1(kGlobalShortcutsInterface);
    bus_.connect(service, QString::fromLatin1(kObjectPath), iface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(service, QString::fromLatin1(kObjectPath), iface, QStringLiteral("Deactivated"), this,
                 SLOT(onDeactivated(QDBusMessage)));
    bus_.connect(service, QString::fromLatin1(kObjectPath), iface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(onShortcutsChanged(QDBusMessage)));
    // The predicted path serves until the answer names the real one. It is set before the next
    // line because the Closed signal is watched on that very path.
    sessionHandle_ = expectedSession;
    bus_.connect(service, sessionHandle_, QString::fromLatin1(kSessionInterface), QStringLiteral("Closed"), this,
                 SLOT(onSessionClosed(QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kObjectPath), iface,
                                                       QStringLiteral("CreateSession"));
    // The list goes in both calls: some portals (KDE's 5.27) bind only what CreateSession names
    // and ignore BindShortcuts' list, others the other way round.
    call << QVariantMap{{QStringLiteral("session_handle_token"), sessionToken},
                        {QStringLiteral("shortcuts"), QVariant::fromValue(shortcutList())}};
    PortalRequest::send(
        bus_, call, 0,
        [this](const PortalRequest::Outcome& outcome) {
            if (outcome.response != responseSuccess) {
                sessionHandle_.clear();
                setState(State::failed, failureText(outcome, "create a shortcut session"));
                return;
            }
            const QString handle = objectPathResult(outcome.results.value(QStringLiteral("session_handle")));
            // A portal may pick another path than the predicted one. Only the Closed subscription
            // has to move, as it is tied to the session's path; the other three listen on the
            // portal's own path and are compared with sessionHandle_. An answer without a handle
            // keeps the predicted path.
            if (!handle.isEmpty() && handle != sessionHandle_) {
                const QString service = QString::fromLatin1(kService);
                bus_.disconnect(service, sessionHandle_, QString::fromLatin1(kSessionInterface),
                                QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
                sessionHandle_ = handle;
                bus_.connect(service, sessionHandle_, QString::fromLatin1(kSessionInterface), QStringLiteral("Closed"),
                             this, SLOT(onSessionClosed(QVariantMap)));
            }
            // The state stays starting until this second request is answered too, so a bind() in
            // between still just sets bindPending_.
            sendBind();
        },
        this);
}

// Turns bindings_ into id and property map pairs. A wish such as "SHIFT+LOGO+space" adds
// preferred_trigger beside the description; for an empty wish the key is left out, not sent as an
// empty string.
ShortcutEntryList PortalGlobalShortcuts::shortcutList() const
{
    ShortcutEntryList entries;
    for (const ShortcutBinding& binding : bindings_) {
        QVariantMap properties{{QStringLiteral("description"), binding.description}};
        if (!binding.preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), binding.preferredTrigger);
        entries.append({binding.id, properties});
    }
    return entries;
}

void PortalGlobalShortcuts::sendBind()
{
    // Cleared right before the list is read, since this call already serves a bind() made while
    // the session was being created. If the flag is set when the answer arrives, the list changed
    // after sending.
    bindPending_ = false;
    const ShortcutEntryList entries = shortcutList();
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QString::fromLatin1(kGlobalShortcutsInterface), QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(sessionHandle_)) << QVariant::fromValue(entries) << QString()
         << QVariantMap();
    PortalRequest::send(
        bus_, call, 3,
        [this](const PortalRequest::Outcome& outcome) {
            // GNOME's 48.0 portal answers "other error" after a bind that worked; the shortcuts it
            // hands back tell the two apart.
            const QVariant bound = outcome.results.value(QStringLiteral("shortcuts"));
            // All three must hold: the same response with a D-Bus error or with no shortcuts
            // handed back is a real failure.
            const bool boundAnyway =
                outcome.response == responseOther && outcome.error.isEmpty() && !shortcutEntries(bound).isEmpty();
            if (outcome.response != responseSuccess && !boundAnyway) {
                setState(State::failed, failureText(outcome, "bind Kelto's shortcuts"));
                return;
            }
            // Read before the state changes, so a slot on stateChanged(ready) finds the new keys
            // in triggerDescriptions().
            readTriggers(bound);
            // What the desktop just bound is already out of date, so the session is replaced
            // without becoming ready.
            if (bindPending_) {
                close();
                createSession();
                return;
            }
            QStringList described;
            for (auto it = triggers_.cbegin(); it != triggers_.cend(); ++it)
                described << it.key() + QStringLiteral(" = ") +
                        (it.value().isEmpty() ? QStringLiteral("?") : it.value());
            qCInfo(lcStartup, "The desktop bound Kelto's shortcuts: %s",
                   qPrintable(described.join(QStringLiteral(", "))));
            setState(State::ready);
        },
        this);
}

// Replaces the whole map, so ids absent from the new list vanish. An entry without
// trigger_description stays, with an empty string.
void PortalGlobalShortcuts::readTriggers(const QVariant& shortcuts)
{
    triggers_.clear();
    for (const ShortcutEntry& entry : shortcutEntries(shortcuts))
        triggers_.insert(entry.id, entry.properties.value(QStringLiteral("trigger_description")).toString());
}

// A second failure in a row updates and logs the reason but emits nothing, as the state is the
// same. Any other state clears the reason. state_ is set before the signal, so slots that ask
// state() get the new value.
void PortalGlobalShortcuts::setState(State state, const QString& reason)
{
    failureReason_ = state == State::failed ? reason : QString();
    if (state == State::failed)
        qCWarning(lcStartup, "Global shortcuts through the desktop portal failed: %s", qPrintable(reason));
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

// Empty means the signal is not for this session. The signature check comes first because it
// ensures that arguments 0 and 1 exist. The failed check matters after a refused bind, which
// leaves sessionHandle_ set.
QString PortalGlobalShortcuts::shortcutOfThisSession(const QDBusMessage& message) const
{
    const QList<QVariant> arguments = message.arguments();
    if (message.signature() != QLatin1String("osta{sv}") || state_ == State::failed ||
        objectPathResult(arguments.at(0)) != sessionHandle_)
        return {};
    return arguments.at(1).toString();
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message)
{
    const QString id = shortcutOfThisSession(message);
    if (!id.isEmpty())
        Q_EMIT activated(id);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message)
{
    const QString id = shortcutOfThisSession(message);
    if (!id.isEmpty())
        Q_EMIT deactivated(id);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || objectPathResult(arguments.at(0)) != sessionHandle_)
        return;
    // No signal tells of the new keys; whoever shows them has to ask triggerDescriptions() again.
    readTriggers(arguments.at(1));
}

void PortalGlobalShortcuts::onSessionClosed(const QVariantMap&)
{
    // Emptied before the state changes, so a slot that reacts to the failure with close() sends
    // nothing to the ended session.
    sessionHandle_.clear();
    setState(State::failed, QStringLiteral("The desktop closed Kelto's shortcut session."));
}

} // namespace kelto::portal
