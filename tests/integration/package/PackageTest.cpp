// Kelto as users install it: `cmake --install` into a prefix, and the Debian package built,
// checked with lintian, installed with apt, run on the test desktop and removed again.
#include "../dictation/DesktopHarness.h"
#include "Skip.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <unistd.h>

using namespace kelto;
using namespace kelto::test;

namespace {

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs a tool, returning its exit status and everything it printed.
int run(const QString& program, const QStringList& args, QString* output = nullptr, const QString& directory = {},
        int timeoutMs = 600000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!directory.isEmpty())
        p.setWorkingDirectory(directory);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(Install, PutsEveryFileWhereTheDesktopLooksForIt)
{
    const QString prefix = makeTempDir("install-prefix");
    QString log;
    ASSERT_EQ(run("cmake", {"--install", KELTO_BINARY_DIR, "--prefix", prefix}, &log), 0) << log.toStdString();

    const QFileInfo binary(prefix + "/bin/kelto");
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    EXPECT_EQ(QFileInfo(prefix + "/share/kelto/ggml-silero-v5.1.2.bin").size(), 885098);
    for (const char* licence : {"SileroVAD-LICENSE.txt", "Whisper-LICENSE.txt", "WhisperCpp-LICENSE.txt"})
        EXPECT_TRUE(QFileInfo(prefix + "/share/kelto/licenses/" + licence).isFile()) << licence;
    EXPECT_TRUE(QFileInfo(prefix + "/share/icons/hicolor/512x512/apps/org.kelto.Kelto.png").isFile());
    EXPECT_TRUE(QFileInfo(prefix + "/share/icons/hicolor/scalable/apps/org.kelto.Kelto.svg").isFile());
    EXPECT_TRUE(readFile(prefix + "/share/metainfo/org.kelto.Kelto.metainfo.xml")
                    .contains("<launchable type=\"desktop-id\">org.kelto.Kelto.desktop</launchable>"));
    EXPECT_TRUE(QFileInfo(prefix + "/share/doc/kelto/copyright").isFile());
    EXPECT_TRUE(QFileInfo(prefix + "/share/doc/kelto/changelog.gz").isFile());

    const QString desktop = readFile(prefix + "/share/applications/org.kelto.Kelto.desktop");
    EXPECT_TRUE(desktop.contains("\nExec=kelto\n")) << desktop.toStdString();
    EXPECT_TRUE(desktop.contains("\nActions=toggle-dictation;\n"));
    EXPECT_TRUE(desktop.contains("[Desktop Action toggle-dictation]\nName=Toggle Dictation\nExec=kelto --toggle\n"));

    // The activation file names the binary where it was installed.
    EXPECT_EQ(readFile(prefix + "/share/dbus-1/services/org.kelto.Kelto.service"),
              "[D-BUS Service]\nName=org.kelto.Kelto\nExec=" + prefix + "/bin/kelto\n");

    // Run from there, it answers without the build tree's help.
    QString help;
    EXPECT_EQ(run(binary.filePath(), {"--help"}, &help), 0);
    EXPECT_TRUE(help.contains("--toggle"));
}

class DebianPackage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            KELTO_SKIP_WITHOUT(Need::root)
                << "not run: installing the package needs root (the test command runs it as root)";
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no test desktop (the test command starts one)";
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            KELTO_SKIP_WITHOUT(Need::sessionBus)
                << "not run: no session bus (CTest runs this test under dbus-run-session)";
        if (run("dpkg-query", {"-W", "kelto"}) == 0)
            KELTO_SKIP_WITHOUT(Need::noKeltoPackage)
                << "not run: a kelto package is already installed on this machine; the test leaves it alone";
        speech = goForwardSpeech();
        if (speech.isEmpty())
            KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";
    }
    QByteArray speech;
};

TEST_F(DebianPackage, BuildsPassesLintianInstallsDictatesAndIsRemoved)
{
    const QString out = makeTempDir("package");
    QString log;
    ASSERT_EQ(run("cpack", {"-G", "DEB", "-B", out, "--config", KELTO_BINARY_DIR "/CPackConfig.cmake"}, &log), 0)
        << log.toStdString();
    const QStringList debs = QDir(out).entryList({"kelto_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << log.toStdString();
    const QString deb = out + "/" + debs.first();

    QString info, contents, lintian;
    run("dpkg-deb", {"--info", deb}, &info);
    run("dpkg-deb", {"--contents", deb}, &contents);
    std::cout << "== dpkg -I " << debs.first().toStdString() << "\n" << info.toStdString() << "== dpkg -c\n"
              << contents.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("\\n Depends: .*libqt6widgets6")))
        << "shared-library dependencies come from dpkg-shlibdeps";
    EXPECT_TRUE(info.contains("pocketsphinx-en-us"));

    run("lintian", {"--tag-display-limit", "0", deb}, &lintian);
    std::cout << "== lintian\n" << lintian.toStdString();
    const QStringList errors = lintian.split('\n').filter(QRegularExpression("^E: "));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    struct Remove {
        ~Remove()
        {
            QString removal;
            run("apt-get", {"-o", "DPkg::Lock::Timeout=300", "remove", "-y", "kelto"}, &removal);
        }
    } removeAtEnd;
    QString install;
    ASSERT_EQ(run("apt-get", {"-o", "DPkg::Lock::Timeout=300", "install", "-y", "--no-install-recommends", "./" + debs.first()},
                  &install, out),
              0)
        << install.toStdString();
    EXPECT_EQ(readFile("/usr/share/dbus-1/services/org.kelto.Kelto.service"),
              "[D-BUS Service]\nName=org.kelto.Kelto\nExec=/usr/bin/kelto\n");
    EXPECT_TRUE(QFileInfo("/usr/share/kelto/ggml-silero-v5.1.2.bin").isFile());

    // The installed kelto on the test desktop: one dictation, started and ended by the installed
    // command line.
    {
        TextWindow window;
        KeltoUnderTest kelto;
        kelto.setProgram("/usr/bin/kelto");
        ASSERT_TRUE(window.start());
        ASSERT_TRUE(kelto.start()) << kelto.output().toStdString();
        // The last answer, for the message of a failing run.
        QString lastStatus;
        auto status = [&lastStatus] {
            QString text;
            lastStatus = run("/usr/bin/kelto", {"--status"}, &text, {}, kEventDeadlineMs) == 0 ? text : QString();
            return lastStatus;
        };
        ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); })) << kelto.output().toStdString();
        ASSERT_TRUE(window.activate());
        PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
        QString said;
        ASSERT_EQ(run("/usr/bin/kelto", {"--start"}, &said), 0) << said.toStdString();
        ASSERT_TRUE(waitUntil([&] { return status().startsWith("Status: Recording"); }))
            << kelto.output().toStdString();
        // Every wait is for an event; the deadline only ends a failing run (the recogniser is
        // slow while the other end-to-end tests load the machine).
        ASSERT_TRUE(feeder.speakAndDrain(speech));
        ASSERT_TRUE(feeder.pauseAndDrain(1.0));
        ASSERT_TRUE(waitUntil([&] { return status().contains("forward", Qt::CaseInsensitive); }))
            << "last status: " << lastStatus.toStdString() << "\nkelto said: " << kelto.output().toStdString();
        ASSERT_EQ(run("/usr/bin/kelto", {"--stop"}, &said), 0) << said.toStdString();
        EXPECT_TRUE(waitUntil([&] { return window.text().contains("forward", Qt::CaseInsensitive); }))
            << "text window holds: " << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
    }

    QString removal;
    ASSERT_EQ(run("apt-get", {"-o", "DPkg::Lock::Timeout=300", "remove", "-y", "kelto"}, &removal), 0)
        << removal.toStdString();
    EXPECT_FALSE(QFileInfo::exists("/usr/bin/kelto"));
    EXPECT_FALSE(QFileInfo::exists("/usr/share/dbus-1/services/org.kelto.Kelto.service"));
}

// Not a test: the text window that the tests above start as a separate process.
TEST(TextWindowHelper, DISABLED_Serve) { std::exit(serveTextWindowIfAsked()); }

} // namespace
