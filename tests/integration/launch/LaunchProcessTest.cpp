// Real kelto processes on the test desktop.
#include "TestEnvironment.h"
#include "support/PreferencesStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace kelto;

namespace {

QString keltoBinary() { return QStringLiteral(KELTO_BINARY_DIR "/bin/kelto"); }

// Waits (real time) for a condition that depends on another process; the deadline only ends a
// failing run.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = test::kEventDeadlineMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class KeltoProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "not run: no DISPLAY (the test command starts Xvfb)";
        home = test::makeTempDir("launch");
        env = QProcessEnvironment::systemEnvironment();
        for (const char* dir : {"config", "data", "runtime"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
        QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    }

    void TearDown() override
    {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(test::kEventDeadlineMs))
                    p->kill();
            }
        }
    }

    QProcess* start()
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(keltoBinary(), {});
        EXPECT_TRUE(p->waitForStarted(test::kEventDeadlineMs));
        processes.push_back(std::move(p));
        return processes.back().get();
    }

    QString prefsPath() const { return home + "/config/Kelto/preferences.json"; }

    // The first-run check stores its marker 0.6 s after launch: proof the event loop runs.
    bool waitUntilLaunched()
    {
        return waitFor([this] { return PreferencesStore(prefsPath()).boolValue("DidShowSpeechModelSetup_v1"); });
    }

    QString home;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace

TEST_F(KeltoProcesses, SecondCopyNamesTheFirstAndExitsZero)
{
    QProcess* first = start();
    ASSERT_TRUE(waitUntilLaunched()) << first->readAllStandardError().toStdString();
    const QByteArray prefsBefore = [&] {
        QFile f(prefsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(test::kEventDeadlineMs));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second->readAllStandardOutput()),
              QStringLiteral("Another instance of Velarin is already running (PID: %1). Terminating duplicate.\n")
                  .arg(first->processId()));
    EXPECT_EQ(first->state(), QProcess::Running);

    QFile f(prefsPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), prefsBefore); // the duplicate did not touch the preferences

    first->terminate();
    ASSERT_TRUE(first->waitForFinished(test::kEventDeadlineMs));
    EXPECT_EQ(first->exitCode(), 0);
}

TEST_F(KeltoProcesses, CorruptPreferencesAreSetAsideAndLaunchGoesOn)
{
    QDir().mkpath(home + "/config/Kelto");
    {
        QFile f(prefsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"format\":1,\"values\":{\"HistoryEnabled\":");
    }
    QProcess* p = start();
    ASSERT_TRUE(waitUntilLaunched()) << p->readAllStandardError().toStdString();
    const QStringList aside = QDir(home + "/config/Kelto").entryList({"preferences.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(home + "/config/Kelto/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"format\":1,\"values\":{\"HistoryEnabled\":"));
}

TEST(KeltoWithoutDisplay, SaysSoInsteadOfCrashing)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    const QString runtime = test::makeTempDir("nodisplay");
    env.insert("XDG_RUNTIME_DIR", runtime);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(keltoBinary(), {});
    ASSERT_TRUE(p.waitForFinished(test::kEventDeadlineMs));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("needs a graphical desktop session"));
}
