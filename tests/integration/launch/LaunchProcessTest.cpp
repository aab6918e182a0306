// Real kelto processes on the test desktop.
#include "PreferencesFile.h"
#include "Skip.h"
#include "TestEnvironment.h"
#include "Wait.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace kelto;

namespace {

// Starts the built kelto binary as separate processes and judges it from outside, by exit status,
// output streams and files on disk. The fixture gives its tests a temporary home and an
// environment pointing into it, so two copies started in one test share the same lock place and
// preferences. Tests that need a running instance wait for the first-run marker first, because a
// process that has started may not have reached its event loop yet. Refusal cases instead expect
// the process to end by itself with code 1. The last test stands outside the fixture because it
// must run with no display.
QString keltoBinary() { return QStringLiteral(KELTO_BINARY_DIR "/bin/kelto"); }

class KeltoProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no DISPLAY (the test command starts Xvfb)";
        home = test::makeTempDir("launch");
        env = QProcessEnvironment::systemEnvironment();
        for (const char* dir : {"config", "data", "runtime"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(dir));
        // mkpath leaves the mode to the umask, while a runtime folder is meant to be open to its
        // owner only, hence 0700.
        QFile::setPermissions(home + "/runtime",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    }

    void TearDown() override
    {
        // Processes that a test already ended are passed over. The rest get SIGTERM first, and
        // SIGKILL only if they outlast the deadline.
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(test::kEventDeadlineMs))
                    p->kill();
            }
        }
    }

    // Uses env as it is at the time of the call, so a test changes variables before it. The
    // fixture keeps ownership; the returned pointer survives later calls, because a growing vector
    // moves the unique_ptrs and not the processes. A failed start is recorded without ending the
    // test.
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
        // The file is read anew on each poll, since another process writes it.
        return test::waitUntil(
            [this] { return test::PreferencesFile(prefsPath()).store.boolValue("DidShowSpeechModelSetup_v1"); });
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
    // Taken once the marker is stored, so that the first copy's own launch write is not mistaken
    // for one by the second.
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

    // The log is still complete below: the message of the launch assertion reads the stream only
    // when that assertion fails.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(test::kEventDeadlineMs));
    EXPECT_EQ(first->exitCode(), 0);
    // The version of the build is the application's version ("About Kelto" shows it).
    EXPECT_TRUE(first->readAllStandardError().contains("Kelto " KELTO_VERSION " started, PID"));
}

TEST_F(KeltoProcesses, CorruptPreferencesAreSetAsideAndLaunchGoesOn)
{
    QDir().mkpath(home + "/config/Kelto");
    {
        // The inner scope closes the file, so its bytes are on disk before kelto starts. The JSON
        // breaks off after a key, so it cannot be parsed.
        QFile f(prefsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"format\":1,\"values\":{\"HistoryEnabled\":");
    }
    QProcess* p = start();
    // Passing this wait also shows that a readable preferences file is back at the usual path.
    ASSERT_TRUE(waitUntilLaunched()) << p->readAllStandardError().toStdString();
    // The suffix varies, hence the pattern; exactly one copy is expected, with the broken bytes
    // unchanged.
    const QStringList aside = QDir(home + "/config/Kelto").entryList({"preferences.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(home + "/config/Kelto/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"format\":1,\"values\":{\"HistoryEnabled\":"));
}

TEST_F(KeltoProcesses, RefusesALockPlaceThatOthersCouldControl)
{
    // Without XDG_RUNTIME_DIR the lock goes to <TMPDIR>/kelto-<uid>.
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", home + "/tmp");
    // For uid 1000 this is <home>/tmp/kelto-1000.
    const QString fallback = home + "/tmp/kelto-" + QString::number(::getuid());
    // Target of the planted link: its content shows whether kelto wrote through it.
    const QString victim = home + "/victim";
    struct Case {
        const char* name;
        // Giving a folder to another user takes root, so that case is passed over for ordinary
        // users.
        bool needsRoot;
        std::function<void()> prepare;
        const char* problem;
    };
    const Case cases[] = {
        {"lock file planted as a symbolic link", false,
         [&] {
             // The folder itself is in order, owned by this user with mode 0700, which leaves the
             // link as the only reason to refuse.
             QDir().mkpath(fallback);
             QFile::setPermissions(fallback, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
             QFile::link(victim, fallback + "/" KELTO_APP_ID ".lock");
         },
         "is a symbolic link"},
        {"folder owned by another user", true,
         [&] {
             QDir().mkpath(fallback);
             ASSERT_EQ(::chown(QFile::encodeName(fallback).constData(), 65534, 65534), 0);
         },
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::getuid() != 0)
            continue;
        // Clears what the previous case left, such as its link, so each case is refused for its
        // own problem.
        QDir(home + "/tmp").removeRecursively();
        QDir().mkpath(home + "/tmp");
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("precious\n");
        }
        c.prepare();
        QProcess* p = start();
        // A kelto that accepts the place keeps running, so a timeout means it did not refuse. It
        // is killed to let the checks below look at an ended process.
        if (!p->waitForFinished(15000)) {
            ADD_FAILURE() << "started instead of refusing";
            p->kill();
            p->waitForFinished(15000);
        }
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 1);
        const QString err = QString::fromUtf8(p->readAllStandardError());
        EXPECT_TRUE(err.contains("Kelto cannot start safely: ") && err.contains(fallback) && err.contains(c.problem))
            << err.toStdString();
        EXPECT_TRUE(p->readAllStandardOutput().isEmpty());
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("precious\n")) << "wrote through the link";
        EXPECT_FALSE(QFileInfo::exists(prefsPath())) << "touched the preferences";
    }
}

TEST(KeltoWithoutDisplay, SaysSoInsteadOfCrashing)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With QT_QPA_PLATFORM left in place, Qt could pick a platform that needs no display, such as
    // offscreen, and the launch would succeed.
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
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(msg::launch::noGraphicalSession));
}
