// The X11 services against the test desktop (Xvfb with openbox), driven by xdotool and xclip.
#include "Skip.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "delivery/TextInjector.h"
#include "history/DictationHistoryManager.h"
#include "platform/x11/QtPasteboard.h"
#include "platform/x11/X11AccessibilityTrust.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "platform/x11/X11PasteKeystroke.h"
#include "platform/x11/X11Workspace.h"
#include "support/PreferencesStore.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

// Xlib last: its macros clash with Qt's and gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace kelto;
using namespace kelto::x11;

namespace {

int run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

// Waits until `pred` holds, running this process's events and the connection's meanwhile.
template <typename Pred>
bool waitPumping(X11Connection& connection, Pred pred)
{
    return test::waitUntil(pred, [&] {
        test::runThisThreadsEvents();
        connection.dispatchPending();
    });
}

// Runs a client of this process's clipboard: the event loop must go on serving the selection.
QByteArray readClipboardPumping(X11Connection& connection, const char* target)
{
    QProcess p;
    p.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
    waitPumping(connection, [&] { return p.state() == QProcess::NotRunning; });
    return p.readAllStandardOutput();
}

void xdotool(const QStringList& args) { ASSERT_EQ(run("xdotool", args), 0) << args.join(' ').toStdString(); }

// The window that owns the clipboard now, asked on a connection of its own: this process's other
// connections see no event meanwhile.
unsigned long clipboardOwner()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    XCloseDisplay(display);
    return owner;
}

// The X server's clock, read from the PropertyNotify that a property change brings, on a
// connection of its own: this process's other connections see no event meanwhile.
class ServerClock {
public:
    ServerClock() : display_(XOpenDisplay(nullptr))
    {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        atom_ = XInternAtom(display_, "KELTO_TEST_CLOCK", False);
    }
    ~ServerClock()
    {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    Time now()
    {
        XChangeProperty(display_, window_, atom_, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XEvent event;
        XWindowEvent(display_, window_, PropertyChangeMask, &event);
        return event.xproperty.time;
    }
    // Waits until the server's time is later than `time`, running nothing of this process.
    bool waitPast(Time time)
    {
        return test::waitUntil([&] { return now() > time; }, test::runNothing);
    }

private:
    Display* display_;
    Window window_ = 0;
    Atom atom_ = 0;
};

// A window of another process, closed at the end of the test.
struct OtherWindow {
    explicit OtherWindow(const QString& text)
    {
        process.start("xmessage", {"-name", "keltoprobe", text});
        process.waitForStarted();
    }
    ~OtherWindow()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
};

// A plain X window of its own connection that records the key presses it receives, with the
// modifier state each press arrived with.
struct KeyProbeWindow {
    struct Press {
        KeySym keysym;
        unsigned int state;
    };

    KeyProbeWindow(const char* instance, const char* windowClass) : display(XOpenDisplay(nullptr))
    {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        XClassHint hint = {const_cast<char*>(instance), const_cast<char*>(windowClass)};
        XSetClassHint(display, window, &hint);
        XStoreName(display, window, "key probe");
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~KeyProbeWindow()
    {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    void read()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                presses.push_back({XLookupKeysym(&event.xkey, 0), event.xkey.state});
        }
    }

    Display* display;
    Window window = 0;
    std::vector<Press> presses;
};

class X11PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no X display (the test command starts Xvfb)";
        connection = X11Connection::open();
        ASSERT_TRUE(connection);
    }

    std::unique_ptr<X11Connection> connection;
};

TEST_F(X11PlatformTest, HotKeyFiresOncePerPressWithAndWithoutLocks)
{
    X11HotKeyRegistrar registrar(*connection);
    int presses = 0;
    std::optional<HotKeyIdentifier> last;
    const auto handler = registrar.installEventHandler([&](std::optional<HotKeyIdentifier> id) {
        ++presses;
        last = id;
    });
    EXPECT_EQ(handler.status, 0);
    const auto hotKey = registrar.registerHotKey(49, 768, {0x4B4C544F, 1});
    ASSERT_EQ(hotKey.status, 0);

    xdotool({"key", "shift+super+space"});
    ASSERT_TRUE(waitPumping(*connection, [&] { return presses == 1; }));
    EXPECT_EQ(last->signature, 0x4B4C544Fu);
    EXPECT_EQ(last->id, 1u);

    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        xdotool({"key", lock});
        const int before = presses;
        xdotool({"key", "shift+super+space"});
        EXPECT_TRUE(waitPumping(*connection, [&] { return presses == before + 1; })) << lock;
        xdotool({"key", lock});
    }

    // Other chords and the chord's parts alone do nothing. Key events arrive in order, so once a
    // marker chord (a second registration) is heard, the keys typed before it have been too.
    const auto marker = registrar.registerHotKey(49, 4096 | 2048, {0x4B4C544F, 2});
    ASSERT_EQ(marker.status, 0);
    const auto pressThenMarker = [&](const char* chord) {
        const int before = presses;
        xdotool({"key", chord});
        xdotool({"key", "ctrl+alt+space"});
        EXPECT_TRUE(waitPumping(*connection, [&] { return last && last->id == 2; })) << chord;
        EXPECT_EQ(presses, before + 1) << chord;
        last.reset();
    };
    pressThenMarker("super+space");
    pressThenMarker("ctrl+space");

    registrar.unregisterHotKey(hotKey.handle);
    pressThenMarker("shift+super+space");
}

TEST_F(X11PlatformTest, AChordAnotherClientHoldsFailsWithBadAccess)
{
    auto other = X11Connection::open();
    X11HotKeyRegistrar first(*other);
    ASSERT_EQ(first.registerHotKey(49, 4096, {1, 1}).status, 0);

    X11HotKeyRegistrar second(*connection);
    const auto result = second.registerHotKey(49, 4096, {1, 1});
    EXPECT_EQ(result.status, 10) << "BadAccess";
    // A free chord still registers, and the failed one left no partial grab behind.
    EXPECT_EQ(second.registerHotKey(49, 4096 | 256, {1, 1}).status, 0);
}

TEST_F(X11PlatformTest, RawKeyMonitorsReportModifierFlagsAndKeyDowns)
{
    bool active = false;
    X11EventMonitors monitors(*connection, [&] { return active; });
    ASSERT_TRUE(monitors.isAvailable());
    std::vector<quint64> global, local;
    std::vector<int> keyDowns;
    monitors.addGlobalFlagsChangedMonitor([&](quint64 f) { global.push_back(f); });
    monitors.addLocalFlagsChangedMonitor([&](quint64 f) { local.push_back(f); });
    const auto keyMonitor =
        monitors.addGlobalKeyDownMonitor([&](const KeyDownEvent& e) { keyDowns.push_back(e.keyCode); });

    xdotool({"keydown", "ctrl"});
    xdotool({"keydown", "alt"});
    xdotool({"keyup", "alt"});
    xdotool({"keyup", "ctrl"});
    xdotool({"key", "super"});
    xdotool({"key", "shift"});
    ASSERT_TRUE(waitPumping(*connection, [&] { return global.size() >= 8; }));
    const std::vector<quint64> expected = {modifierflag::control, modifierflag::control | modifierflag::option,
                                           modifierflag::control, 0,
                                           modifierflag::command, 0,
                                           modifierflag::shift,   0};
    EXPECT_EQ(global, expected);
    EXPECT_TRUE(local.empty()) << "local monitors hear only this application's events";

    xdotool({"key", "Escape"});
    ASSERT_TRUE(waitPumping(*connection, [&] { return !keyDowns.empty(); }));
    EXPECT_EQ(keyDowns.front(), keycode::escape);

    // While this application is active the local monitors hear the events instead.
    active = true;
    global.clear();
    xdotool({"key", "ctrl"});
    ASSERT_TRUE(waitPumping(*connection, [&] { return local.size() == 2; }));
    EXPECT_TRUE(global.empty());
    monitors.removeMonitor(keyMonitor);
    keyDowns.clear();
    local.clear();
    xdotool({"key", "Escape"});
    xdotool({"key", "ctrl"}); // heard after the Escape, if that was heard at all
    ASSERT_TRUE(waitPumping(*connection, [&] { return local.size() == 2; }));
    EXPECT_TRUE(keyDowns.empty());
}

TEST_F(X11PlatformTest, WorkspaceFollowsTheActiveWindowAndActivatesOne)
{
    X11Workspace workspace(*connection);
    std::vector<RunningApplicationRef> activations;
    auto observation =
        workspace.observeActivations([&](const RunningApplicationRef& app) { activations.push_back(app); });

    auto first = std::make_unique<OtherWindow>("first");
    ASSERT_TRUE(waitPumping(*connection, [&] {
        return !activations.empty() && activations.back()->bundleIdentifier() == QStringLiteral("Xmessage");
    }));
    const RunningApplicationRef firstApp = activations.back();
    // xmessage sets no _NET_WM_PID: still a usable target.
    EXPECT_EQ(firstApp->processIdentifier(), std::nullopt);
    EXPECT_FALSE(firstApp->isTerminated());
    EXPECT_EQ(firstApp->activationPolicy(), ActivationPolicy::regular);
    const auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(std::static_pointer_cast<X11RunningApplication>(front)->window(),
              std::static_pointer_cast<X11RunningApplication>(firstApp)->window());

    OtherWindow second("second");
    ASSERT_TRUE(waitPumping(*connection, [&] { return activations.back() != firstApp && activations.size() >= 2; }));
    workspace.activate(*firstApp);
    ASSERT_TRUE(waitPumping(*connection, [&] {
        return workspace.activeWindow() == std::static_pointer_cast<X11RunningApplication>(firstApp)->window();
    }));

    first.reset();
    EXPECT_TRUE(waitPumping(*connection, [&] { return firstApp->isTerminated(); }));

    EXPECT_EQ(workspace.currentProcessIdentifier(), qint64(::getpid()));
    observation.reset();
    const auto count = activations.size();
    // A second observation, still going, tells when the next activation has been handed out.
    std::vector<RunningApplicationRef> later;
    auto stillObserving = workspace.observeActivations([&](const RunningApplicationRef& app) { later.push_back(app); });
    OtherWindow third("third");
    ASSERT_TRUE(waitPumping(
        *connection, [&] { return !later.empty() && later.back()->bundleIdentifier() == QStringLiteral("Xmessage"); }));
    EXPECT_EQ(activations.size(), count) << "an ended observation hears nothing";
}

TEST_F(X11PlatformTest, OwnWindowsCarryThisProcessAndBundleIdentifier)
{
    X11Workspace workspace(*connection);
    QPlainTextEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitPumping(*connection, [&] {
        const auto front = workspace.frontmostApplication();
        return front && front->processIdentifier() == workspace.currentProcessIdentifier();
    }));
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier().value_or("none").toStdString(),
              workspace.currentBundleIdentifier().value_or("none").toStdString());
}

TEST_F(X11PlatformTest, TheActiveWindowsFrameIsWhereTheWindowIs)
{
    X11Workspace workspace(*connection);
    auto edit = std::make_unique<QPlainTextEdit>();
    edit->setGeometry(420, 260, 300, 200);
    edit->show();
    edit->activateWindow();
    RunningApplicationRef front;
    ASSERT_TRUE(waitPumping(*connection, [&] {
        front = workspace.frontmostApplication();
        return front && front->processIdentifier() == workspace.currentProcessIdentifier();
    }));
    // The window manager may still move it into place: wait until both sides agree.
    EXPECT_TRUE(waitPumping(*connection, [&] { return front->windowFrame() == edit->geometry(); }))
        << "frame " << front->windowFrame().value_or(QRect()).x() << "," << front->windowFrame().value_or(QRect()).y()
        << " window " << edit->geometry().x() << "," << edit->geometry().y();
    EXPECT_EQ(front->windowFrame().value_or(QRect()).size(), QSize(300, 200));
    edit->hide();
    EXPECT_TRUE(waitPumping(*connection, [&] { return !front->windowFrame(); })) << "an unmapped window has no place";
    edit.reset();
    EXPECT_TRUE(waitPumping(*connection, [&] { return !front->windowFrame(); })) << "nor has a destroyed one";
}

TEST_F(X11PlatformTest, PasteKeystrokePastesTheClipboardIntoTheFocusedWindow)
{
    X11Workspace workspace(*connection);
    X11EventMonitors monitors(*connection, [] { return false; });
    std::vector<quint64> flags;
    monitors.addGlobalFlagsChangedMonitor([&](quint64 f) { flags.push_back(f); });
    X11PasteKeystroke keystroke(*connection, workspace, &monitors);
    QtPasteboard pasteboard(connection.get());
    QPlainTextEdit edit;
    edit.show();
    edit.activateWindow();
    ASSERT_TRUE(waitPumping(*connection, [&] { return edit.hasFocus() && QGuiApplication::focusWindow(); }));
    pasteboard.clearContents();
    pasteboard.setString(QStringLiteral("pasted through XTest"));
    keystroke.postPasteKeystroke({});
    EXPECT_TRUE(waitPumping(*connection, [&] { return edit.toPlainText() == QStringLiteral("pasted through XTest"); }))
        << edit.toPlainText().toStdString();
    // The synthetic Control never reaches the modifier monitors; the user's keys do. Key events
    // arrive in order: once the Shift pressed after the paste is heard, that Control would have been.
    xdotool({"key", "shift"});
    EXPECT_TRUE(waitPumping(*connection, [&] {
        return std::find(flags.begin(), flags.end(), modifierflag::shift) != flags.end() && flags.back() == 0;
    }));
    EXPECT_EQ(flags, (std::vector<quint64>{modifierflag::shift, 0}));
    flags.clear();
    xdotool({"key", "ctrl"});
    EXPECT_TRUE(waitPumping(*connection, [&] { return flags.size() == 2; }));
    EXPECT_EQ(flags, (std::vector<quint64>{modifierflag::control, 0}));
}

// An X server without the XTEST extension (a private Xvfb started without it): the paste is
// reported as not sent, with why.
TEST_F(X11PlatformTest, PasteKeystrokeWithoutXTestIsReportedAsNotSent)
{
    QProcess server;
    // Its own display number, written to its standard output once it accepts clients.
    server.start("Xvfb", {"-displayfd", "1", "-extension", "XTEST", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    ASSERT_TRUE(server.waitForStarted()) << "Xvfb is part of the test desktop";
    QByteArray number;
    QDeadlineTimer deadline(test::kEventDeadlineMs);
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display number";
    {
        auto bare = X11Connection::open(QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        ASSERT_TRUE(bare);
        X11Workspace workspace(*bare);
        X11PasteKeystroke keystroke(*bare, workspace);
        std::optional<PasteResult> result;
        keystroke.postPasteKeystroke([&result](const PasteResult& r) { result = r; });
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->wasSent());
        EXPECT_TRUE(result->failure().contains("XTEST")) << result->failure().toStdString();
    }
    server.terminate();
    server.waitForFinished(5000);

    // The test desktop's server has it.
    X11Workspace workspace(*connection);
    X11PasteKeystroke keystroke(*connection, workspace);
    std::optional<PasteResult> result;
    keystroke.postPasteKeystroke([&result](const PasteResult& r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->wasSent()) << result->failure().toStdString();
}

// The whole paste on the test desktop: the target's window closes between the dictation's end and
// the keystroke. Nothing is typed into whatever took its place; the words stay on the clipboard
// (the previous contents are not put back), stay in the history, and the failure names the window.
TEST_F(X11PlatformTest, APasteIntoAWindowThatClosedKeepsTheTextOnTheClipboard)
{
    test::VirtualScheduler clock;
    X11Workspace workspace(*connection);
    X11PasteKeystroke keystroke(*connection, workspace);
    QtPasteboard pasteboard(connection.get());
    X11AccessibilityTrust trust;
    PreferencesStore prefs;
    DictationHistoryManager history(prefs, clock);
    TextInjector injector(clock, workspace, &pasteboard, keystroke, trust);
    QObject::connect(&injector, &TextInjector::delivering, &history, &DictationHistoryManager::addEntry);
    QList<std::pair<RunningApplicationRef, QString>> failures;
    QObject::connect(&injector, &TextInjector::pasteFailed,
                     [&failures](const RunningApplicationRef& app, const QString& reason) {
                         failures.append({app, reason});
                     });

    auto target = std::make_unique<OtherWindow>("the target");
    RunningApplicationRef app;
    ASSERT_TRUE(waitPumping(*connection, [&] {
        app = workspace.frontmostApplication();
        return app && app->bundleIdentifier() == QStringLiteral("Xmessage");
    }));
    EXPECT_EQ(app->localizedName(), QStringLiteral("Xmessage"));
    pasteboard.clearContents();
    pasteboard.setString(QStringLiteral("copied before"));

    injector.injectText(QStringLiteral("words for a closed window"), app);
    target.reset();
    ASSERT_TRUE(waitPumping(*connection, [&] { return app->isTerminated(); }));
    clock.advance(1.0);

    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].first, app);
    EXPECT_TRUE(failures[0].second.contains("closed")) << failures[0].second.toStdString();
    EXPECT_EQ(readClipboardPumping(*connection, "UTF8_STRING"), QByteArray("words for a closed window"));
    ASSERT_EQ(history.items().size(), 1);
    EXPECT_EQ(history.items().first().text, QStringLiteral("words for a closed window"));
}

TEST(TerminalEmulators, AreRecognisedByEitherPartOfTheirClass)
{
    struct Case {
        const char* instance;
        const char* windowClass;
        bool terminal;
    } cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", true},
        {"konsole", "konsole", true},
        {"kitty", "kitty", true},
        {"Alacritty", "Alacritty", true},
        {"xfce4-terminal", "Xfce4-terminal", true},
        {"st-256color", "St", true},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
        {"kate", "kate", false},
        {"xmessage", "Xmessage", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTerminalEmulator(c.instance, c.windowClass), c.terminal) << c.instance;
}

TEST_F(X11PlatformTest, WritingTakesTheClipboardFromAnOwnerThatTookItAfterOurLastEvent)
{
    QtPasteboard pasteboard(connection.get());
    ServerClock clock;
    for (int round = 0; round < 3; ++round) {
        // Qt has seen an event of its own (a window shown)...
        {
            QPlainTextEdit window;
            window.show();
            ASSERT_TRUE(
                waitPumping(*connection, [&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        }
        // ...then another client takes the clipboard while this process sees no X events: at a
        // later server time than any event this process has read.
        ASSERT_TRUE(clock.waitPast(clock.now()));
        const unsigned long ownerBefore = clipboardOwner();
        QProcess xclip;
        xclip.start("xclip", {"-selection", "clipboard", "-i"});
        xclip.write("theirs");
        xclip.closeWriteChannel();
        xclip.waitForFinished(test::kEventDeadlineMs);
        // xclip's background half takes the selection after the command returns.
        ASSERT_TRUE(test::waitUntil([&] { return clipboardOwner() != ownerBefore; }, test::runNothing))
            << "xclip did not take the clipboard";
        // This process writes at a later server time than xclip took the clipboard.
        ASSERT_TRUE(clock.waitPast(clock.now()));
        pasteboard.clearContents();
        pasteboard.setString(QStringLiteral("ours %1").arg(round));
        EXPECT_EQ(pasteboard.string(), QStringLiteral("ours %1").arg(round)) << "round " << round;
    }
}

TEST_F(X11PlatformTest, ClipboardSnapshotKeepsEveryFormatOfAnotherOwnerAndRestoresIt)
{
    QtPasteboard pasteboard(connection.get());
    // Another process owns the clipboard with one format.
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "text/html", "-i"});
    xclip.write("<b>bold</b>");
    xclip.closeWriteChannel();
    xclip.waitForFinished(5000);
    std::optional<QList<PasteboardItem>> snapshot;
    ASSERT_TRUE(waitPumping(*connection, [&] {
        snapshot = pasteboard.items();
        return snapshot && !snapshot->isEmpty() && snapshot->front().contains("text/html");
    }));
    EXPECT_EQ(snapshot->front().value("text/html"), QByteArray("<b>bold</b>"));

    pasteboard.clearContents();
    pasteboard.setString("dictated");
    EXPECT_EQ(pasteboard.string(), QStringLiteral("dictated"));

    pasteboard.clearContents();
    PasteboardItem two;
    two.insert("text/html", "<i>x</i>");
    two.insert(kPlainTextPasteboardType, "x");
    pasteboard.writeItem(two);
    EXPECT_EQ(readClipboardPumping(*connection, "text/html"), QByteArray("<i>x</i>"));
    EXPECT_EQ(readClipboardPumping(*connection, "UTF8_STRING"), QByteArray("x"));
}

} // namespace

namespace {

// A clipboard write is one step for this thread: work queued before it and a timer already due
// run after it, never in the middle of it.
TEST_F(X11PlatformTest, ClipboardWritesRunNoQueuedWorkOrTimersOfThisThread)
{
    QtPasteboard pasteboard(connection.get());
    PasteboardItem item;
    item.insert("text/html", "<i>item</i>");
    item.insert(kPlainTextPasteboardType, "item");
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"clearContents", [&] { pasteboard.clearContents(); }},
        {"setString", [&] { pasteboard.setString(QStringLiteral("string")); }},
        {"writeItem", [&] { pasteboard.writeItem(item); }},
    };
    for (const auto& [name, write] : writes) {
        bool queuedRan = false, timerRan = false;
        QMetaObject::invokeMethod(
            qApp, [&] { queuedRan = true; }, Qt::QueuedConnection);
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] { timerRan = true; });
        timer.start(1);
        // The timer is due before the write starts (its time has passed; it has not run).
        ASSERT_TRUE(test::waitUntil([&] { return timer.remainingTime() == 0; }, test::runNothing)) << name;
        write();
        EXPECT_FALSE(queuedRan) << name;
        EXPECT_FALSE(timerRan) << name;
        EXPECT_TRUE(waitPumping(*connection, [&] { return queuedRan && timerRan; })) << name;
    }
    EXPECT_EQ(pasteboard.string(), QStringLiteral("item"));
    EXPECT_EQ(readClipboardPumping(*connection, "text/html"), QByteArray("<i>item</i>"));
}

// Whatever modifiers the user still holds (those of the dictation shortcut, typically), the
// window receives exactly the paste chord, and afterwards the held keys are down as before.
TEST_F(X11PlatformTest, PasteChordIgnoresHeldModifiersAndLeavesThemHeld)
{
    X11Workspace workspace(*connection);
    X11EventMonitors monitors(*connection, [] { return false; });
    std::vector<quint64> flags;
    monitors.addGlobalFlagsChangedMonitor([&](quint64 f) { flags.push_back(f); });
    X11PasteKeystroke keystroke(*connection, workspace, &monitors);

    const unsigned int chordMask = ShiftMask | ControlMask | Mod1Mask | Mod3Mask | Mod4Mask | Mod5Mask;
    struct Case {
        const char* windowClass;
        QStringList held; // xdotool key names
        quint64 heldFlags;
        unsigned int expectedState;
    } cases[] = {
        {"Probe", {}, 0, ControlMask},
        {"Probe", {"shift", "super"}, modifierflag::shift | modifierflag::command, ControlMask},
        {"Probe", {"alt"}, modifierflag::option, ControlMask},
        {"kitty", {"shift"}, modifierflag::shift, ControlMask | ShiftMask},
        {"kitty", {"super", "alt"}, modifierflag::command | modifierflag::option, ControlMask | ShiftMask},
        {"kitty", {}, 0, ControlMask | ShiftMask},
        {"Probe", {"ctrl"}, modifierflag::control, ControlMask},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.windowClass) + " holding " + c.held.join('+').toStdString();
        KeyProbeWindow probe("keyprobe", c.windowClass);
        xdotool({"windowactivate", "--sync", QString::number(probe.window)});
        ASSERT_TRUE(waitPumping(*connection, [&] { return workspace.activeWindow() == probe.window; })) << label;

        flags.clear();
        if (!c.held.isEmpty()) {
            xdotool(QStringList{"keydown"} + c.held);
            ASSERT_TRUE(waitPumping(*connection, [&] { return !flags.empty() && flags.back() == c.heldFlags; }))
                << label;
        }
        const std::vector<quint64> flagsBefore = flags;

        keystroke.postPasteKeystroke({});
        ASSERT_TRUE(waitPumping(*connection, [&] {
            probe.read();
            return std::any_of(probe.presses.begin(), probe.presses.end(),
                               [](const KeyProbeWindow::Press& p) { return p.keysym == XK_v; });
        })) << label;
        unsigned int expectedHeld = 0;
        for (const QString& key : c.held) {
            if (key == "shift")
                expectedHeld |= ShiftMask;
            else if (key == "ctrl")
                expectedHeld |= ControlMask;
            else if (key == "alt")
                expectedHeld |= Mod1Mask;
            else if (key == "super")
                expectedHeld |= Mod4Mask;
        }
        // The keyboard ends as it was: the held keys are down again (and nothing else is)...
        unsigned int state = 0;
        EXPECT_TRUE(waitPumping(*connection,
                                [&] {
                                    Window root, child;
                                    int rootX, rootY, winX, winY;
                                    XQueryPointer(probe.display, probe.window, &root, &child, &rootX, &rootY, &winX,
                                                  &winY, &state);
                                    return (state & chordMask) == expectedHeld;
                                }))
            << label << ": state " << (state & chordMask);
        probe.read();
        std::vector<unsigned int> vStates;
        for (const auto& p : probe.presses) {
            if (p.keysym == XK_v)
                vStates.push_back(p.state & chordMask);
        }
        EXPECT_EQ(vStates, std::vector<unsigned int>{c.expectedState}) << label;
        // ...and the synthetic keys never looked like the user's to the modifier monitors.
        XSync(connection->display(), False);
        connection->dispatchPending();
        EXPECT_EQ(flags, flagsBefore) << label;

        if (!c.held.isEmpty()) {
            xdotool(QStringList{"keyup"} + c.held);
            EXPECT_TRUE(waitPumping(*connection, [&] { return flags.back() == 0; })) << label;
        }
        // The user's next key is heard as usual.
        const auto count = flags.size();
        xdotool({"key", "ctrl"});
        EXPECT_TRUE(waitPumping(*connection, [&] { return flags.size() == count + 2; })) << label;
    }
}

} // namespace
