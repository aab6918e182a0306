// Dictation in a Wayland session (headless sway with Xwayland): kelto's windows on Xwayland, the
// clipboard through data control and the paste keystroke through the compositor's virtual
// keyboard, into a Wayland-native text window or a terminal; started and stopped from the command
// line over the session bus and from sway's own bindings (a toggle, and a key held down).
#include "../dictation/DesktopHarness.h"
#include "Skip.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kelto;
using namespace kelto::test;

namespace {

const QString kName = QStringLiteral("org.kelto.Kelto");
const char* kMirrorVariable = "KELTO_TEST_TEXT_WINDOW_MIRROR";

QString status() { return keltoCommand({QStringLiteral("--status")}).out; }

bool nameHasOwner() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kName).value(); }

// The compositor's socket as an absolute path: kelto runs with a runtime folder of its own.
QString waylandSocketPath()
{
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    return QDir::isAbsolutePath(display) ? display : QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(display);
}

// The window in sway's tree whose title is `title`, as JSON (empty when there is none).
QJsonObject swayWindow(const QString& title)
{
    QByteArray out;
    if (runTool(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")},
                &out) != 0)
        return {};
    std::function<QJsonObject(const QJsonObject&)> find = [&](const QJsonObject& node) -> QJsonObject {
        if (node.value(QStringLiteral("name")).toString() == title && node.contains(QStringLiteral("pid")))
            return node;
        for (const char* key : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(key)).toArray())
                if (QJsonObject found = find(child.toObject()); !found.isEmpty())
                    return found;
        return {};
    };
    return find(QJsonDocument::fromJson(out).object());
}

// Gives the keyboard focus to the window of sway's tree titled `title` and waits until sway says
// it has it.
bool focusSwayWindow(const QString& title)
{
    runTool(QStringLiteral("swaymsg"), {QStringLiteral("[title=\"%1\"] focus").arg(title)});
    return waitUntil([&] { return swayWindow(title).value(QStringLiteral("focused")).toBool(); });
}

// Where a dictation's words go: a window that takes the keyboard focus, and what it has received.
class DictationTarget {
public:
    virtual ~DictationTarget() = default;
    virtual bool focus() = 0;
    virtual QString text() const = 0;
};

// A Qt text window on the compositor itself (not Xwayland), its text mirrored into a file.
class WaylandTextWindow : public DictationTarget {
public:
    WaylandTextWindow() { mirror_ = makeTempDir(QStringLiteral("wayland-window")) + QStringLiteral("/text.txt"); }
    ~WaylandTextWindow()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kMirrorVariable), mirror_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--gtest_filter=WaylandTextWindowHelper.DISABLED_Serve"),
                        QStringLiteral("--gtest_also_run_disabled_tests")});
        return process_.waitForStarted(kEventDeadlineMs) &&
            waitUntil([] { return !swayWindow(TextWindow::kTitle).isEmpty(); });
    }
    bool focus() override { return focusSwayWindow(QString::fromLatin1(TextWindow::kTitle)); }
    // Whether sway runs it natively (not through Xwayland).
    bool isNative() const
    {
        return swayWindow(TextWindow::kTitle).value(QStringLiteral("shell")).toString() == "xdg_shell";
    }
    QString text() const override
    {
        QFile f(mirror_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QString mirror_;
    QProcess process_;
};

// foot, a Wayland terminal, running `cat` into a file with its terminal in raw mode: the file gets
// every byte the terminal passes on. A paste arrives as the pasted text; a Ctrl+V, which terminals
// do not take for a paste, as the byte 0x16.
class FootTerminal : public DictationTarget {
public:
    static constexpr const char* kTitle = "Kelto Test Terminal";
    FootTerminal() { received_ = makeTempDir(QStringLiteral("foot")) + QStringLiteral("/received"); }
    ~FootTerminal()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Starts it and waits until its window is up and `cat` reads (the redirection makes the file
    // once stty has set raw mode).
    bool start()
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("foot"),
                       {QStringLiteral("--title=%1").arg(QString::fromLatin1(kTitle)), QStringLiteral("sh"),
                        QStringLiteral("-c"), QStringLiteral("stty raw -echo && exec cat >\"$0\""), received_});
        return process_.waitForStarted(kEventDeadlineMs) && waitUntil([this] {
                   return process_.state() == QProcess::Running && !swayWindow(kTitle).isEmpty() &&
                       QFile::exists(received_);
               });
    }
    QString appId() const { return swayWindow(kTitle).value(QStringLiteral("app_id")).toString(); }
    bool focus() override { return focusSwayWindow(QString::fromLatin1(kTitle)); }
    QString text() const override
    {
        QFile f(received_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QString received_;
    QProcess process_;
};

// Bindings added to sway for one test, taken out again when it ends however it ends.
class SwayBindings {
public:
    ~SwayBindings()
    {
        for (const QString& keys : keys_)
            for (const QString& flags : {QString(), QStringLiteral("--release ")})
                runTool(QStringLiteral("swaymsg"), {QStringLiteral("unbindsym ") + flags + keys});
    }
    // `line` is what follows `bindsym` in sway's config; `keys` the key combination in it.
    bool add(const QString& keys, const QString& line)
    {
        keys_ << keys;
        return runTool(QStringLiteral("swaymsg"), {QStringLiteral("bindsym ") + line}) == 0;
    }

private:
    QStringList keys_;
};

// The kelto command line a binding runs, reaching this test's session bus.
QString keltoOnThisBus(const QString& argument)
{
    return QStringLiteral("env DBUS_SESSION_BUS_ADDRESS='%1' " KELTO_BINARY_DIR "/bin/kelto %2")
        .arg(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), argument);
}

QString waylandClipboard()
{
    QByteArray out;
    runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, &out);
    return QString::fromUtf8(out);
}

class WaylandDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            KELTO_SKIP_WITHOUT(Need::sessionBus)
                << "not run: no session bus (CTest runs this test under dbus-run-session)";
        if (qEnvironmentVariableIsEmpty("SWAYSOCK") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
            qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("KELTO_TEST_PIPE_SOURCE"))
            KELTO_SKIP_WITHOUT(Need::waylandDesktop)
                << "not run: no Wayland test desktop (scripts/test-wayland.sh starts one)";
        speech = goForwardSpeech();
        if (speech.isEmpty())
            KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: no pocketsphinx-testdata";
        ASSERT_FALSE(nameHasOwner()) << "a kelto from an earlier test is still on the bus";
    }

    // Kelto as a Wayland session starts it, its windows on Xwayland.
    bool startKelto(KeltoUnderTest& kelto)
    {
        kelto.environment().insert(QStringLiteral("WAYLAND_DISPLAY"), waylandSocketPath());
        kelto.environment().insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        kelto.environment().insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
        kelto.environment().remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Nothing to do for the user, so no window of its own to answer a ping: its start-up line
        // says the launch sequence has run.
        return kelto.start(false) && waitUntil([] { return nameHasOwner(); }) &&
            kelto.waitForOutput(QStringLiteral("Input methods:")) &&
            kelto.waitForOutput(QStringLiteral("started, PID"));
    }

    // One dictation into `window`, begun and ended by `begin` and `end`: the words arrive, the
    // clipboard is what it was, the history has the entry.
    void dictate(KeltoUnderTest& kelto, DictationTarget& window, const std::function<void()>& begin,
                 const std::function<void()>& end)
    {
        const QString before = QStringLiteral("copied before dictating");
        ASSERT_EQ(runTool(QStringLiteral("wl-copy"), {before}), 0);
        ASSERT_TRUE(waitUntil([&] { return waylandClipboard() == before; }));
        // Kelto's own windows (the input-access window, when a road is missing) may have come
        // up: the text window gets the focus back, as the user would give it.
        ASSERT_TRUE(window.focus());

        PacedSpeechFeeder feeder(qEnvironmentVariable("KELTO_TEST_PIPE_SOURCE"));
        begin();
        ASSERT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Recording")); }))
            << status().toStdString() << kelto.output().toStdString();
        feeder.speak(speech);
        ASSERT_TRUE(waitUntil([] { return status().contains(QStringLiteral("forward"), Qt::CaseInsensitive); }))
            << status().toStdString() << kelto.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return feeder.isIdle(); }));
        end();
        EXPECT_TRUE(waitUntil([&] { return window.text().contains(QStringLiteral("forward"), Qt::CaseInsensitive); }))
            << "the window holds: " << window.text().toStdString() << "\nkelto said: " << kelto.output().toStdString();
        EXPECT_TRUE(waitUntil([] { return status().startsWith(QStringLiteral("Status: Idle")); }));
        // The clipboard goes back to what it held, as Wayland clients see it.
        EXPECT_TRUE(waitUntil([&] { return waylandClipboard() == before; }))
            << "clipboard: " << waylandClipboard().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return kelto.storedHistory().contains(QStringLiteral("forward"), Qt::CaseInsensitive);
        })) << kelto.storedHistory().toStdString();
        EXPECT_TRUE(kelto.isRunning());
    }

    QByteArray speech;
};

TEST_F(WaylandDictation, StartAndStopFromTheCommandLinePasteIntoAWaylandWindowAndRestoreTheClipboard)
{
    WaylandTextWindow window;
    ASSERT_TRUE(window.start());
    ASSERT_TRUE(window.focus());
    EXPECT_TRUE(window.isNative()) << "the target is a Wayland window, not an Xwayland one";
    KeltoUnderTest kelto;
    ASSERT_TRUE(startKelto(kelto)) << kelto.output().toStdString();
    const QString output = kelto.output();
    EXPECT_TRUE(output.contains(QStringLiteral("Paste: virtual keyboard"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Clipboard: data control"))) << output.toStdString();

    dictate(
        kelto, window,
        [&] {
            const CommandRun start = keltoCommand({QStringLiteral("--start")});
            ASSERT_EQ(start.status, 0) << start.err.toStdString() << kelto.output().toStdString();
        },
        [] {
            const CommandRun stop = keltoCommand({QStringLiteral("--stop")});
            ASSERT_EQ(stop.status, 0) << stop.err.toStdString();
        });
}

// Without the keyboards or a shortcut portal, sway's own binding runs `kelto --toggle`: the
// shortcut the user was told to add, pressed on a keyboard the compositor sees.
TEST_F(WaylandDictation, TheDesktopsOwnShortcutTogglesDictation)
{
    WaylandTextWindow window;
    ASSERT_TRUE(window.start());
    KeltoUnderTest kelto;
    ASSERT_TRUE(startKelto(kelto)) << kelto.output().toStdString();
    ASSERT_TRUE(kelto.output().contains(QStringLiteral("Shortcut: desktop's own shortcut")))
        << kelto.output().toStdString();

    // The line the steps give, with this bus, as sway would run it from the user's config.
    const QString command = QStringLiteral("env DBUS_SESSION_BUS_ADDRESS='%1' " KELTO_BINARY_DIR "/bin/kelto --toggle")
                                .arg(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_EQ(runTool(QStringLiteral("swaymsg"), {QStringLiteral("bindsym Shift+Mod4+space exec ") + command}), 0);
    const auto press = [] {
        ASSERT_EQ(
            runTool(QStringLiteral("wtype"), {"-M", "shift", "-M", "logo", "-k", "space", "-m", "logo", "-m", "shift"}),
            0);
    };
    dictate(kelto, window, press, press);
    runTool(QStringLiteral("swaymsg"), {QStringLiteral("unbindsym Shift+Mod4+space")});
}

// Push-to-talk without the keyboards or a shortcut portal: the two sway bindings the steps give,
// the press running `kelto --start` and the release `kelto --stop`, on a key held down on a keyboard
// the compositor sees for as long as the user speaks. Kelto itself has no way to see that key here.
TEST_F(WaylandDictation, HoldingTheKeyBoundInSwayDictatesUntilItIsReleased)
{
    WaylandTextWindow window;
    ASSERT_TRUE(window.start());
    KeltoUnderTest kelto;
    ASSERT_TRUE(startKelto(kelto)) << kelto.output().toStdString();
    ASSERT_TRUE(kelto.output().contains(QStringLiteral("Hold key: not available"))) << kelto.output().toStdString();

    SwayBindings bindings;
    const QString keys = QStringLiteral("Mod1+Mod4+d");
    ASSERT_TRUE(bindings.add(keys, QStringLiteral("--no-repeat %1 exec %2").arg(keys, keltoOnThisBus("--start"))));
    ASSERT_TRUE(bindings.add(keys, QStringLiteral("--release %1 exec %2").arg(keys, keltoOnThisBus("--stop"))));
    // wtype presses the keys, then reads text to type from its input: until that is closed the
    // keys stay down, on the one virtual keyboard sway keeps the binding's state for. The release
    // follows the close.
    QProcess held;
    const auto press = [&] {
        held.start(QStringLiteral("wtype"),
                   {"-M", "alt", "-M", "logo", "-P", "d", "-", "-p", "d", "-m", "logo", "-m", "alt"});
        ASSERT_TRUE(held.waitForStarted(kEventDeadlineMs));
    };
    const auto release = [&] {
        // Still held: the release binding has not run.
        ASSERT_TRUE(status().startsWith(QStringLiteral("Status: Recording"))) << status().toStdString();
        held.closeWriteChannel();
        ASSERT_TRUE(held.waitForFinished(kEventDeadlineMs));
        ASSERT_EQ(held.exitCode(), 0) << held.readAllStandardError().toStdString();
    };
    dictate(kelto, window, press, release);
}

// A terminal in front gets the paste keys terminals take, Ctrl+Shift+V: sway names the focused
// window's application (foot) and kelto knows it for a terminal emulator.
TEST_F(WaylandDictation, ATerminalInFrontGetsTheWordsThroughItsOwnPasteKeys)
{
    FootTerminal terminal;
    ASSERT_TRUE(terminal.start()) << terminal.output().toStdString();
    ASSERT_EQ(terminal.appId(), QStringLiteral("foot"));
    KeltoUnderTest kelto;
    ASSERT_TRUE(startKelto(kelto)) << kelto.output().toStdString();

    dictate(
        kelto, terminal,
        [&] {
            const CommandRun start = keltoCommand({QStringLiteral("--start")});
            ASSERT_EQ(start.status, 0) << start.err.toStdString() << kelto.output().toStdString();
        },
        [] {
            const CommandRun stop = keltoCommand({QStringLiteral("--stop")});
            ASSERT_EQ(stop.status, 0) << stop.err.toStdString();
        });
    EXPECT_FALSE(terminal.text().contains(QChar(0x16))) << "a Ctrl+V reached the terminal";
}

// Not a test: the text window that the test above starts as a separate process.
TEST(WaylandTextWindowHelper, DISABLED_Serve) { std::exit(serveTextWindowIfAsked()); }

} // namespace
