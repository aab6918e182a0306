// The real kelto process asked to end by the desktop: logout and shutdown (SIGTERM), Ctrl+C
// (SIGINT) and a closed terminal (SIGHUP) run the same quit steps as "Quit Kelto".
#include "PreferencesFile.h"
#include "Skip.h"
#include "TestEnvironment.h"
#include "Wait.h"
#include "support/PreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace kelto;

namespace {

// Sends each of three termination signals to a fresh kelto process and checks that it ends in an
// orderly way instead of dying by the signal's default action. Each round prepares its own
// folders, waits for the first-run marker, sends the signal and then judges exit status, exit code
// and log. The wait has to come first: a signal that arrives before the program handles it would
// simply end it.
QString keltoBinary() { return QStringLiteral(KELTO_BINARY_DIR "/bin/kelto"); }

TEST(KeltoQuit, TerminationSignalsRunTheQuitSteps)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no DISPLAY (the test command starts Xvfb)";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        // A new home per round, so the marker stored in one round cannot satisfy the wait of the
        // next.
        const QString home = test::makeTempDir("quit");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* dir : {"config", "data", "runtime"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
        QFile::setPermissions(home + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
        QProcess kelto;
        kelto.setProcessEnvironment(env);
        kelto.start(keltoBinary(), {});
        ASSERT_TRUE(kelto.waitForStarted(10000));
        // The first-run check stores its marker 0.6 s after launch: the event loop runs.
        const QString prefs = home + "/config/Kelto/preferences.json";
        ASSERT_TRUE(test::waitUntil([&] {
            return test::PreferencesFile(prefs).store.boolValue("DidShowSpeechModelSetup_v1");
        })) << kelto.readAllStandardError().toStdString();

        ::kill(static_cast<pid_t>(kelto.processId()), sig);
        // The result is kept before the forced kill, so a hanging process still fails the
        // assertion below although it has ended by then.
        const bool ended = kelto.waitForFinished(30000);
        const QByteArray log = kelto.readAllStandardError();
        if (!ended) {
            kelto.kill();
            kelto.waitForFinished(10000);
        }
        ASSERT_TRUE(ended) << log.toStdString();
        EXPECT_EQ(kelto.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
        EXPECT_EQ(kelto.exitCode(), 0);
        // Exit code 0 alone would not show that the quit steps ran; the log line does.
        EXPECT_TRUE(log.contains("Quit steps done")) << log.toStdString();
    }
}

} // namespace
