// Kelto driven from other programs: the command line and the session bus, on a private bus that
// can start only the build's kelto.
#include "../dictation/DesktopHarness.h"
#include "PropertyWatcher.h"
#include "Skip.h"
#include "TestEnvironment.h"

#include "PreferencesFile.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>

using namespace kelto;
using namespace kelto::test;

namespace {

const QString kName = QStringLiteral("org.kelto.Kelto");

// Asks the bus itself, not kelto, so the check cannot start kelto through its activation file.
bool nameHasOwner() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kName).value(); }

class RemoteControl : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running. A leftover kelto would
    // otherwise answer the next test's commands with its own state.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            KELTO_SKIP_WITHOUT(Need::sessionBus)
                << "not run: no session bus (CTest runs this test under dbus-run-session)";
        ASSERT_FALSE(nameHasOwner()) << "a kelto from an earlier test is still on the bus";
    }
    static bool hasTestDesktop()
    {
        return !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE");
    }
    // Filled by the dictation test. As a fixture member it outlives the feeder, which is local to
    // the test body.
    QByteArray speech;
};

TEST_F(RemoteControl, CommandsWithoutARunningKeltoSaySoAndStartNothing)
{
    // Status 2 means that no kelto is running; a running kelto that refuses a command gives 1, as
    // the next test checks.
    for (const char* command : {"--stop", "--cancel", "--status"}) {
        SCOPED_TRACE(command);
        const CommandRun r = keltoCommand({QString::fromLatin1(command)});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, msg::remote::notRunning + '\n');
        EXPECT_EQ(r.out, QString());
        // Checked after each command, because a call to an activatable bus name could start kelto
        // as a side effect.
        EXPECT_FALSE(nameHasOwner());
    }
    // Two commands at once give 1, not 2, although no kelto is running: the mistake lies in the
    // command line itself.
    const CommandRun twoCommands = keltoCommand({"--start", "--stop"});
    EXPECT_EQ(twoCommands.status, 1);
    EXPECT_EQ(twoCommands.err, msg::remote::oneCommandAtATime("--start", "--stop") + '\n');
    const CommandRun help = keltoCommand({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--toggle")) << help.out.toStdString();
}

TEST_F(RemoteControl, StartAndStopFromTheCommandLineDictateIntoTheWindowInFront)
{
    if (!hasTestDesktop())
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
    speech = goForwardSpeech();
    if (speech.isEmpty())
        KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";
    TextWindow window;
    KeltoUnderTest kelto;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(kelto.start()) << kelto.output().toStdString();
    // A started process does not own its bus name at once, and the commands below reach kelto
    // through that name.
    ASSERT_TRUE(waitUntil([] { return nameHasOwner(); })) << kelto.output().toStdString();
    // Has to subscribe before --start, or the "Starting" entry expected in the full Status list
    // below could be missed.
    PropertyWatcher watcher(QDBusConnection::sessionBus());

    // Nothing to stop or cancel yet.
    const CommandRun idle = keltoCommand({"--status"});
    EXPECT_EQ(idle.status, 0);
    // The transcript is still empty, so the last line ends in a space after the colon.
    EXPECT_EQ(idle.out, QStringLiteral("Status: Idle\nRecording: no\nProcessing: no\nTranscript: \n"));
    for (const char* command : {"--stop", "--cancel"}) {
        const CommandRun r = keltoCommand({QString::fromLatin1(command)});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_FALSE(r.err.isEmpty()) << command;
    }
    EXPECT_EQ(keltoCommand({"--stop"}).err, msg::remote::nothingToStop + '\n');

    ASSERT_TRUE(window.activate());
    PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
    const CommandRun start = keltoCommand({"--start"});
    ASSERT_EQ(start.status, 0) << start.err.toStdString() << kelto.output().toStdString();
    // Waits on the recorded signals, so a short-lived state is not missed as it could be by
    // polling the current value. The list holds "Starting" first, hence contains() and not a
    // comparison with the last entry.
    ASSERT_TRUE(waitUntil([&] { return watcher.values("Status").contains("Recording"); }))
        << watcher.changes.join(' ').toStdString() << kelto.output().toStdString();
    // The refused second start must also leave the session alone: a restart would add entries to
    // the exact Status list checked at the end.
    const CommandRun again = keltoCommand({"--start"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, msg::remote::alreadyRunning + '\n');

    feeder.speak(speech);
    // Waits for the live transcript while recording goes on. The filter ignores case and looks for
    // one word, so the exact wording and capitals of the recognizer do not matter.
    ASSERT_TRUE(waitUntil([&] {
        return watcher.values("Transcript").filter("forward", Qt::CaseInsensitive).size() > 0;
    })) << watcher.changes.join(' ').toStdString()
        << kelto.output().toStdString();
    // Stops only once the feeder reports that it is idle, so the stop does not cut into speech
    // still being fed.
    ASSERT_TRUE(waitUntil([&] { return feeder.isIdle(); }));

    const CommandRun stop = keltoCommand({"--stop"});
    ASSERT_EQ(stop.status, 0) << stop.err.toStdString();
    // The text may reach the window after --stop has returned, so the window is polled.
    EXPECT_TRUE(waitUntil([&] { return window.text().contains("forward", Qt::CaseInsensitive); }))
        << "text window holds: " << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
    // Compares the last entry only. Once "Idle" is there the run is over, and the exact lists
    // below can be compared.
    EXPECT_TRUE(waitUntil([&] { return watcher.values("Status").endsWith("Idle"); }));
    EXPECT_EQ(watcher.values("Status"), (QStringList{"Starting", "Recording", "Processing", "Idle"}));
    // QVariant turns a bool into "true" or "false". The exact list also proves that the flag went
    // up and down once, with no repeated signal.
    EXPECT_EQ(watcher.values("Recording"), (QStringList{"true", "false"}));
    EXPECT_EQ(watcher.values("Processing"), (QStringList{"true", "false"}));

    // Back in Idle, the status still reports the last transcript, unlike the empty one before the
    // first dictation.
    const CommandRun after = keltoCommand({"--status"});
    EXPECT_EQ(after.status, 0);
    EXPECT_TRUE(after.out.startsWith("Status: Idle\nRecording: no\nProcessing: no\nTranscript: "))
        << after.out.toStdString();
    EXPECT_TRUE(after.out.contains("forward", Qt::CaseInsensitive)) << "the pasted text";
    EXPECT_TRUE(kelto.isRunning());
}

TEST_F(RemoteControl, ToggleAndCancelOverTheBusItself)
{
    if (!hasTestDesktop())
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
    TextWindow window;
    KeltoUnderTest kelto;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(kelto.start());
    ASSERT_TRUE(waitUntil([] { return nameHasOwner(); }));
    ASSERT_TRUE(window.activate());

    // Returns the whole reply message, so the tests can tell a normal reply from an error and read
    // the error's name and text. It blocks for up to 30 seconds.
    auto call = [](const QString& method) {
        return QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(kName, "/org/kelto/Kelto", kName, method), QDBus::Block, 30000);
    };
    // Get wraps its result in a D-Bus variant, so it is unwrapped twice: first to QDBusVariant,
    // then to the value inside.
    auto property = [](const QString& name) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(kName, "/org/kelto/Kelto", "org.freedesktop.DBus.Properties", "Get");
        get << kName << name;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 10000);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    };
    EXPECT_EQ(property("Status").toString(), QStringLiteral("Idle"));
    EXPECT_EQ(call("Toggle").type(), QDBusMessage::ReplyMessage);
    // Any state other than Idle will do, as this test needs no speech and cancels straight away.
    EXPECT_TRUE(waitUntil([&] { return property("Status").toString() != QLatin1String("Idle"); }));
    EXPECT_EQ(call("Cancel").type(), QDBusMessage::ReplyMessage);
    // Read without waiting: Cancel must have brought kelto back to Idle by the time it replies.
    EXPECT_EQ(property("Status").toString(), QStringLiteral("Idle"));
    EXPECT_FALSE(property("Recording").toBool());
    const QDBusMessage refused = call("Cancel");
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), QStringLiteral("org.kelto.Kelto.Error.Refused"));
    EXPECT_EQ(refused.errorMessage(), msg::remote::nothingToCancel);
    EXPECT_EQ(window.text(), QString()) << "a cancelled dictation pastes nothing";
}

TEST_F(RemoteControl, ToggleStartsKeltoThroughItsActivationFile)
{
    if (!hasTestDesktop())
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
    // The bus starts the build's kelto (its activation file names it), with a private home.
    QFile service(QStringLiteral(KELTO_BINARY_DIR "/test-dbus/services/org.kelto.Kelto.service"));
    // The exact comparison makes sure that the bus will start this build's program and not an
    // installed one.
    ASSERT_TRUE(service.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(service.readAll()),
              QStringLiteral("[D-BUS Service]\nName=org.kelto.Kelto\nExec=" KELTO_BINARY_DIR "/bin/kelto\n"));

    const QString home = makeTempDir("activated");
    for (const char* dir : {"config/Kelto", "data", "runtime"})
        QDir().mkpath(home + "/" + dir);
    // The XDG base directory rules require a runtime directory that only its owner can access,
    // mode 0700.
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        PreferencesFile preferencesFile(home + "/config/Kelto/preferences.json");
        PreferencesStore& preferences = preferencesFile.store;
        preferences.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        preferences.setString(prefkey::DictationEngineModel, prefkey::SystemRecognizerModelId);
    }
    // A program started by the bus takes its environment from the bus, not from this test, so the
    // private home has to be handed over there before the toggle.
    QMap<QString, QString> environment{{"XDG_CONFIG_HOME", home + "/config"},
                                       {"XDG_DATA_HOME", home + "/data"},
                                       {"XDG_RUNTIME_DIR", home + "/runtime"},
                                       {"QT_FORCE_STDERR_LOGGING", "1"}};
    // Without this registration Qt cannot marshal the map. The bus expects string to string, which
    // a QVariantMap would not give.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "UpdateActivationEnvironment");
    update << QVariant::fromValue(environment);
    ASSERT_EQ(QDBusConnection::sessionBus().call(update).type(), QDBusMessage::ReplyMessage);

    TextWindow window;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(window.activate());
    // Shows that nothing so far has started kelto, so the start below is the toggle's doing.
    ASSERT_FALSE(nameHasOwner());
    const CommandRun toggle = keltoCommand({"--toggle"});
    // Fetched before the toggle's result is checked, so the guard below is already in place if an
    // assertion ends the test early.
    const qint64 pid = QDBusConnection::sessionBus().interface()->servicePid(kName).value();
    // The bus started this kelto, so no KeltoUnderTest object ends it. The destructor waits until
    // the name is free, as the next test's SetUp requires. The check for a positive pid matters:
    // kill with 0 would signal the test's own process group.
    struct Stop {
        qint64 pid;
        ~Stop()
        {
            if (pid > 0) {
                ::kill(pid_t(pid), SIGTERM);
                waitUntil([] { return !nameHasOwner(); });
            }
        }
    } stopActivated{pid};
    EXPECT_EQ(toggle.status, 0) << toggle.err.toStdString();
    ASSERT_GT(pid, 0) << "the bus started kelto";
    // Kelto writes its settings a moment after it changes them.
    EXPECT_TRUE(waitUntil([&] {
        // The file is opened afresh on each poll because another process writes it. The test never
        // set this flag above, so finding it true shows that kelto used this home.
        return PreferencesFile(home + "/config/Kelto/preferences.json")
            .store.boolValue(prefkey::DidMigrateProcessingModeV2);
    })) << "it runs with the home it was given";
    const CommandRun status = keltoCommand({"--status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_FALSE(status.out.startsWith("Status: Idle")) << "the toggle began a dictation: " << status.out.toStdString();
    // Ends the dictation before the guard sends SIGTERM, and status 0 confirms that there was one
    // to cancel.
    EXPECT_EQ(keltoCommand({"--cancel"}).status, 0);
}

// Not a test: the text window that the tests above start as a separate process.
TEST(TextWindowHelper, DISABLED_Serve) { std::exit(serveTextWindowIfAsked()); }

} // namespace
