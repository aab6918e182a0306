#pragma once

// A session bus of the test's own (never the machine's), with the stand-in desktop portal
// (tests/helpers/fake_portal.cpp) on it or not. Header only: the tests that use it link QtDBus.
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kelto::test {

class PrivatePortalBus {
public:
    explicit PrivatePortalBus(const QStringList& portalArguments, bool withPortal = true)
    {
        // No service folders: nothing on this bus starts by activation (the machine's own portal
        // would otherwise answer for the stand-in, or for its absence).
        const QString config = makeTempDir(QStringLiteral("portal-bus")) + QStringLiteral("/session.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        daemon_.setProcessEnvironment(privateServerEnvironment());
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        daemon_.start();
        if (!daemon_.waitForStarted(kEventDeadlineMs))
            return;
        QByteArray line;
        while (!line.contains('\n') && daemon_.waitForReadyRead(kEventDeadlineMs))
            line += daemon_.readAllStandardOutput();
        address_ = QString::fromUtf8(line).trimmed();
        static int count = 0;
        connectionName_ = QStringLiteral("private-portal-bus-%1").arg(++count);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName_));
        if (!withPortal)
            return;
        QProcessEnvironment env = privateServerEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        portal_.setProcessEnvironment(env);
        portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal_.start(QStringLiteral(KELTO_BINARY_DIR "/bin/fake_portal"), portalArguments);
        // ready() tells the test whether this worked.
        (void)QTest::qWaitFor(
            [this] {
                return portal_.state() == QProcess::NotRunning ||
                    bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            kEventDeadlineMs);
    }

    ~PrivatePortalBus()
    {
        if (bus_)
            QDBusConnection::disconnectFromBus(connectionName_);
        for (QProcess* p : {&portal_, &daemon_}) {
            p->kill();
            p->waitForFinished(kEventDeadlineMs);
        }
    }

    PrivatePortalBus(const PrivatePortalBus&) = delete;
    PrivatePortalBus& operator=(const PrivatePortalBus&) = delete;

    bool ready(bool withPortal = true) const
    {
        return bus_ && bus_->isConnected() &&
            (!withPortal || bus_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // The bus's address (empty when it did not start).
    const QString& address() const { return address_; }
    // A connection that is not connected when the bus did not start, so callers fail cleanly.
    const QDBusConnection& bus() const { return bus_ ? *bus_ : disconnected_; }

    // The stand-in's control interface: Calls, Violations, SetResponse, EmitActivated, ...
    QVariant control(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/kelto/FakePortal"),
                                                           QStringLiteral("org.kelto.FakePortal"), method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus_->call(call, QDBus::Block, kEventDeadlineMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        return reply.arguments().value(0);
    }
    QStringList calls() { return control(QStringLiteral("Calls")).toStringList(); }
    QStringList violations() { return control(QStringLiteral("Violations")).toStringList(); }
    QStringList callsStartingWith(const QString& prefix)
    {
        QStringList matching;
        for (const QString& call : calls()) {
            if (call.startsWith(prefix))
                matching << call;
        }
        return matching;
    }

private:
    QProcess daemon_;
    QProcess portal_;
    QString address_;
    QString connectionName_;
    std::unique_ptr<QDBusConnection> bus_;
    QDBusConnection disconnected_{QStringLiteral("private-portal-bus-none")};
};

} // namespace kelto::test
