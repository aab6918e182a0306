// Kelto as users install it: `cmake --install` into a prefix, and the Debian package built,
// checked with lintian, installed with apt, run on the test desktop and removed again.
#include "../dictation/DesktopHarness.h"
#include "Skip.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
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

// What `kelto --check-engine` printed after `label: `; empty when it did not say.
QString reported(const QString& output, const QString& label)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^%1: (.*)$").arg(QRegularExpression::escape(label)),
                           QRegularExpression::MultilineOption)
            .match(output);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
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

    // Its engine loads whisper.cpp's backends from its own library folder, wherever the prefix is,
    // and finds the detector among its own data.
    const QString model = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    const QString jfk = testDataFile(QStringLiteral("fixtures/jfk.wav"));
    if (!model.isEmpty() && !jfk.isEmpty()) {
        QString check;
        EXPECT_EQ(run(binary.filePath(), {"--check-engine", model, jfk}, &check), 0) << check.toStdString();
        const QString backends = reported(check, "backends");
        if (backends.startsWith("loaded at run time")) {
            EXPECT_TRUE(backends.startsWith("loaded at run time (" + QFileInfo(prefix).canonicalFilePath() + "/lib/"))
                << check.toStdString();
        }
        EXPECT_FALSE(reported(check, "processor variant").isEmpty()) << check.toStdString();
    }
}

// ggml's x86 processor variants, from the plainest to the richest instruction set.
int variantRank(const QString& variant)
{
    static const QStringList order = {"x64",     "sse42",      "sandybridge", "ivybridge",     "piledriver",
                                      "haswell", "alderlake",  "skylakex",    "cannonlake",    "cascadelake",
                                      "icelake", "cooperlake", "zen4",        "sapphirerapids"};
    return static_cast<int>(order.indexOf(variant));
}

// The installed program on processors other than this one, through the user-mode emulator:
// x86-64-v2 (Nehalem: SSE4.2, no AVX), Haswell (AVX2, no AVX-512) and the emulator's richest
// model. Each starts, finds the speech in jfk.wav with the installed detector and decodes it with
// the tiny test model on the processor variant that suits the model.
void checkOnOtherProcessors()
{
    // The Debian 13 stage builds the same sources on the same whisper.cpp build: the processor
    // models are checked once, by the stage of the machine itself.
    if (qgetenv("KELTO_PACKAGE_OTHER_PROCESSORS") == "0") {
        std::cout << "== other processor models: not checked in this stage (KELTO_PACKAGE_OTHER_PROCESSORS=0)\n";
        return;
    }
    const QString model = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    const QString jfk = testDataFile(QStringLiteral("fixtures/jfk.wav"));
    ASSERT_FALSE(model.isEmpty() || jfk.isEmpty())
        << "the tiny test model or jfk.wav is missing (run scripts/setup.sh)";
    ASSERT_EQ(run("qemu-x86_64", {"--version"}), 0) << "qemu-user is not installed (scripts/setup.sh installs it)";

    // The three run side by side: each is slow under the emulator, and they share nothing.
    const QStringList cpus = {"Nehalem", "Haswell", "max"};
    QElapsedTimer clock;
    clock.start();
    std::map<QString, std::unique_ptr<QProcess>> checks;
    for (const QString& cpu : cpus) {
        SCOPED_TRACE(cpu.toStdString());
        QString help;
        EXPECT_EQ(run("qemu-x86_64", {"-cpu", cpu, "/usr/bin/kelto", "--help"}, &help), 0) << help.toStdString();
        EXPECT_TRUE(help.contains("--toggle")) << help.toStdString();
        // No Vulkan driver under the emulator: the software one would only add minutes.
        auto check = std::make_unique<QProcess>();
        check->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VK_ICD_FILENAMES", "/nonexistent/none.json");
        env.insert("VK_DRIVER_FILES", "/nonexistent/none.json");
        check->setProcessEnvironment(env);
        check->start("qemu-x86_64", {"-cpu", cpu, "/usr/bin/kelto", "--check-engine", model, jfk});
        checks[cpu] = std::move(check);
    }
    QMap<QString, QString> variants;
    for (const QString& cpu : cpus) {
        SCOPED_TRACE(cpu.toStdString());
        QProcess& check = *checks[cpu];
        ASSERT_TRUE(check.waitForFinished(900000)) << "no answer within 15 minutes";
        const QString out = QString::fromUtf8(check.readAll());
        std::cout << "== qemu-x86_64 -cpu " << cpu.toStdString() << " kelto --check-engine (all three done within "
                  << clock.elapsed() / 1000.0 << " s)\n"
                  << out.toStdString();
        ASSERT_EQ(check.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(reported(out, "backends").startsWith("loaded at run time (/usr/lib/")) << out.toStdString();
        EXPECT_TRUE(reported(out, "speech").startsWith("0.")) << out.toStdString();
        EXPECT_EQ(reported(out, "vulkan backend before the model"), "not loaded");
        EXPECT_EQ(reported(out, "device"), "CPU (the processor)");
        variants[cpu] = reported(out, "processor variant").section(' ', 0, 0);
        EXPECT_GE(variantRank(variants[cpu]), 0) << out.toStdString();
    }
    // An x86-64-v2 processor gets a plainer variant than the emulator's richest model.
    EXPECT_EQ(variants["Nehalem"], "sse42");
    EXPECT_LT(variantRank(variants["Nehalem"]), variantRank(variants["max"]));
    EXPECT_LE(variantRank(variants["Nehalem"]), variantRank(variants["Haswell"]));
    EXPECT_LE(variantRank(variants["Haswell"]), variantRank(variants["max"]));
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
    std::cout << "== dpkg -I " << debs.first().toStdString() << "\n"
              << info.toStdString() << "== dpkg -c\n"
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
    ASSERT_EQ(run("apt-get",
                  {"-o", "DPkg::Lock::Timeout=300", "install", "-y", "--no-install-recommends", "./" + debs.first()},
                  &install, out),
              0)
        << install.toStdString();
    EXPECT_EQ(readFile("/usr/share/dbus-1/services/org.kelto.Kelto.service"),
              "[D-BUS Service]\nName=org.kelto.Kelto\nExec=/usr/bin/kelto\n");
    EXPECT_TRUE(QFileInfo("/usr/share/kelto/ggml-silero-v5.1.2.bin").isFile());
    // whisper.cpp beside the program: a processor backend per instruction-set family, and Vulkan.
    const QString privateLibs =
        contents.contains("./usr/lib/x86_64-linux-gnu/kelto/") ? "/usr/lib/x86_64-linux-gnu/kelto" : "/usr/lib/kelto";
    for (const char* library : {"libwhisper.so.1", "libggml.so.0", "libggml-base.so.0", "libggml-cpu-x64.so",
                                "libggml-cpu-sse42.so", "libggml-cpu-haswell.so", "libggml-vulkan.so"})
        EXPECT_TRUE(QFileInfo(privateLibs + "/" + library).isFile()) << library;
    // The installed program knows nothing of the folder it was built from.
    QFile binary("/usr/bin/kelto");
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    EXPECT_FALSE(binary.readAll().contains(QByteArray(KELTO_SOURCE_DIR "/resources")));

    // On this processor the engine loads from the installed libraries, the best variant first.
    {
        QString check;
        const QString model = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
        const QString jfk = testDataFile(QStringLiteral("fixtures/jfk.wav"));
        EXPECT_EQ(run("/usr/bin/kelto", {"--check-engine", model, jfk}, &check, QDir::tempPath()), 0)
            << check.toStdString();
        std::cout << "== kelto --check-engine\n" << check.toStdString();
        EXPECT_EQ(reported(check, "backends"), "loaded at run time (" + privateLibs + ")");
    }
    checkOnOtherProcessors();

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
