/*
 * Carries one remote command from a short-lived client process to the running Kelto and back.
 * run() sets up the Qt application and the bus, send() makes one blocking call, and failure()
 * turns an error reply into a status and a message. The Status value doubles as the exit code: 0
 * done, 1 refused, 2 no usable answer. A status query reads the properties in one GetAll call,
 * while the other commands call the method of their own name.
 */
#include "dbus/RemoteCommand.h"

#include "dbus/DBusNames.h"
#include "support/Messages.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QVariantMap>

#include <cstdio>

namespace kelto::dbus {

namespace {

// Starting Kelto by activation loads its recognisers first: give it time.
constexpr int kCallTimeoutMs = 60000;

// The Spawn errors form a family, so they are matched by prefix: the bus tried to start Kelto and
// could not.
bool meansNotRunning(const QString& errorName)
{
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        errorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")) ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

// A refusal comes from Kelto itself, so its message is passed on unchanged with status 1. Errors
// from the bus give status 2, and so does any other error, such as a call that ran into the
// timeout, with the bus's message appended.
RemoteCommand::Result failure(const QDBusMessage& reply)
{
    if (reply.errorName() == kRefusedError)
        return {RemoteCommand::refused, QString(), reply.errorMessage()};
    if (meansNotRunning(reply.errorName())) {
        QString text = msg::remote::notRunning;
        if (reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
            text += QStringLiteral(" It could not be started: ") + reply.errorMessage();
        return {RemoteCommand::notRunning, QString(), text};
    }
    return {RemoteCommand::notRunning, QString(), QStringLiteral("Kelto did not answer: ") + reply.errorMessage()};
}

QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

} // namespace

RemoteCommand::Result RemoteCommand::send(CommandLine::Remote command, QDBusConnection bus)
{
    // Without a connection the call could only fail, so the bus's own error is given as the
    // reason.
    if (!bus.isConnected())
        return {notRunning, QString(),
                msg::remote::notRunning + QStringLiteral(" There is no session bus: ") + bus.lastError().message()};

    if (command == CommandLine::Remote::status) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kServiceName, kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << kInterface;
        // Asking for the status must not start Kelto, so an instance that is not running is
        // reported as such.
        call.setAutoStartService(false);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return failure(reply);
        // GetAll answers with one map from property name to value. A missing entry reads as an
        // empty string or "no".
        const QVariantMap values = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        QString text;
        text += QStringLiteral("Status: ") + values.value(QStringLiteral("Status")).toString() + QLatin1Char('\n');
        text += QStringLiteral("Recording: ") + yesNo(values.value(QStringLiteral("Recording")).toBool()) +
            QLatin1Char('\n');
        text += QStringLiteral("Processing: ") + yesNo(values.value(QStringLiteral("Processing")).toBool()) +
            QLatin1Char('\n');
        text +=
            QStringLiteral("Transcript: ") + values.value(QStringLiteral("Transcript")).toString() + QLatin1Char('\n');
        return {done, text, QString()};
    }

    QDBusMessage call =
        QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, CommandLine::methodName(command));
    // Only the commands that begin a dictation may start Kelto.
    call.setAutoStartService(command == CommandLine::Remote::toggle || command == CommandLine::Remote::start);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // The default Result has status done and two empty strings, so run() prints nothing and exits
    // with 0.
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {};
    return failure(reply);
}

int RemoteCommand::run(int argc, char** argv, CommandLine::Remote command)
{
    QCoreApplication app(argc, argv);
    // QtDBus registers its own types on first use, from whichever thread gets there first; a
    // process as short-lived as this one can race its bus thread and have a reply's types
    // reported as invalid. Register them here, before the bus exists.
    QDBusMetaType::typeToSignature(QMetaType::fromType<QVariantMap>());
    const Result result = send(command, QDBusConnection::sessionBus());
    if (!result.output.isEmpty())
        std::fputs(result.output.toUtf8().constData(), stdout);
    if (!result.error.isEmpty())
        std::fputs((result.error + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stdout);
    return result.status;
}

} // namespace kelto::dbus
