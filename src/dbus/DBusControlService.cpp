/*
 * Exposes dictation control on the session bus. Calls arrive at the exported slots and pass
 * through run() to the controller, whose outcome becomes the reply; the controller's change
 * signals leave through announce() as property changes. publish() has to succeed first: until then
 * announce() sends nothing and the destructor leaves the bus alone.
 */
#include "dbus/DBusControlService.h"

#include "dbus/DBusNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>

namespace kelto::dbus {

namespace {
Q_LOGGING_CATEGORY(lcRemote, KELTO_APP_ID ".Remote")
} // namespace

DBusControlService::DBusControlService(DictationControl& control, QDBusConnection connection, QObject* parent)
    : QObject(parent), control_(control), connection_(std::move(connection))
{
    // Connected before publish(), so no change is missed once the service is up. With `this` as
    // the context, the connections end with the service.
    connect(&control_, &DictationControl::recordingChanged, this,
            [this](bool value) { announce(QStringLiteral("Recording"), value); });
    connect(&control_, &DictationControl::processingChanged, this,
            [this](bool value) { announce(QStringLiteral("Processing"), value); });
    connect(&control_, &DictationControl::statusChanged, this,
            [this](const QString& value) { announce(QStringLiteral("Status"), value); });
    connect(&control_, &DictationControl::transcriptChanged, this,
            [this](const QString& value) { announce(QStringLiteral("Transcript"), value); });
}

DBusControlService::~DBusControlService()
{
    if (!published_)
        return;
    // The reverse of publish(): the name goes first, so that it never stands without an object
    // behind it.
    connection_.unregisterService(kServiceName);
    connection_.unregisterObject(kObjectPath);
}

bool DBusControlService::publish()
{
    if (!connection_.isConnected()) {
        qCWarning(lcRemote).noquote() << "No session bus, so no remote control:" << connection_.lastError().message();
        return false;
    }
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds the object already there.
    if (!connection_.registerObject(kObjectPath, kInterface, this,
                                    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        qCWarning(lcRemote).noquote() << "Could not export" << kObjectPath << "on the session bus";
        return false;
    }
    if (!connection_.registerService(kServiceName)) {
        qCWarning(lcRemote).noquote() << "Could not own" << kServiceName
                                      << "on the session bus:" << connection_.lastError().message();
        // Withdraws the object again, so a failed publish() leaves nothing exported. published_
        // stays false and the destructor then has nothing to undo.
        connection_.unregisterObject(kObjectPath);
        return false;
    }
    published_ = true;
    qCDebug(lcRemote).noquote() << "Published" << kServiceName << "on the session bus";
    return true;
}

void DBusControlService::run(void (DictationControl::*command)(DictationControl::Reply))
{
    // A call from inside the process has no bus message to answer, so its outcome is dropped.
    if (!calledFromDBus()) {
        (control_.*command)([](const DictationControl::Outcome&) {});
        return;
    }
    // Answered when the controller is done, or when it opens an alert (which waits for the user).
    setDelayedReply(true);
    // Qt offers the message and connection only while the slot runs, and the outcome may come
    // later, so the callback keeps copies. It does not capture `this` and so can reply without the
    // service.
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    (control_.*command)([call, bus](const DictationControl::Outcome& outcome) mutable {
        if (outcome.done)
            bus.send(call.createReply());
        else
            bus.send(call.createErrorReply(kRefusedError, outcome.reason));
    });
}

// The slot names are the method names on the bus, so renaming one breaks its callers.
void DBusControlService::Toggle() { run(&DictationControl::toggle); }
void DBusControlService::Start() { run(&DictationControl::start); }
void DBusControlService::Stop() { run(&DictationControl::stop); }
void DBusControlService::Cancel() { run(&DictationControl::cancel); }

void DBusControlService::announce(const QString& property, const QVariant& value)
{
    if (!published_)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The arguments are the interface, the changed values and the names of properties to read
    // again. The last list is empty because the new value travels along, such as Recording with
    // true.
    signal << kInterface << QVariantMap{{property, value}} << QStringList();
    connection_.send(signal);
}

} // namespace kelto::dbus
