// The Wayland protocol services against the headless sway of scripts/test-wayland.sh: a
// Wayland-native Qt text window and a foot terminal to paste into, wl-copy and wl-paste as the
// other clipboard clients, and a second connection of this process as a multi-format owner.
#include "Skip.h"
#include "TestEnvironment.h"
#include "Wait.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDataControlPasteboard.h"
#include "platform/wayland/WaylandForeignToplevels.h"
#include "platform/wayland/WaylandProbe.h"
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>

#include <wayland-client.h>

using namespace kelto;
using namespace kelto::wayland;

namespace {

// Runs a program to its end while the event loop goes on: it may read a clipboard this process
// serves.
struct Finished {
    int exitCode = -1;
    QByteArray out;
};
Finished runPumping(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    Finished result;
    if (!test::waitUntil([&] { return p.state() == QProcess::NotRunning; })) {
        p.kill();
        p.waitForFinished(5000);
        return result;
    }
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    return result;
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program of the test desktop that runs until the test ends.
struct Background {
    Background(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
        process.waitForStarted();
    }
    ~Background()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QProcess process;
};

QString textWindowProgram() { return QStringLiteral(KELTO_BINARY_DIR "/bin/wayland_text_window"); }

class WaylandPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            KELTO_SKIP_WITHOUT(Need::waylandDesktop)
                << "not run: no Wayland display (scripts/test-wayland.sh starts one)";
        QString error;
        connection = WaylandConnection::open({}, &error);
        ASSERT_TRUE(connection) << error.toStdString();
        dir = test::makeTempDir(QStringLiteral("wayland"));
    }

    // Opens the toplevel list, then waits until the window with `appId` is the active one.
    bool waitActive(WaylandForeignToplevels& toplevels, const QString& appId)
    {
        return test::waitUntil([&] { return toplevels.activatedAppId() == appId; });
    }

    // Sets the clipboard from wl-copy and waits until this process reads it back.
    std::unique_ptr<Background> copyWithWlCopy(WaylandDataControlPasteboard& pasteboard, const QString& text)
    {
        auto copy = std::make_unique<Background>(QStringLiteral("wl-copy"), QStringList{"--foreground", text});
        EXPECT_TRUE(test::waitUntil([&] { return pasteboard.string() == text; })) << "wl-copy never set the clipboard";
        return copy;
    }

    std::unique_ptr<WaylandConnection> connection;
    QString dir;
};

TEST_F(WaylandPlatformTest, ProbeReportsWhatTheCompositorOffers)
{
    const WaylandProbe probe = probeWaylandCompositor();
    ASSERT_TRUE(probe.connected);
    QStringList offered;
    for (const auto& [name, version] : probe.globals)
        offered << QStringLiteral("%1 v%2").arg(name).arg(version);
    std::printf("compositor globals: %s\n", qPrintable(offered.join(QStringLiteral(", "))));
    EXPECT_TRUE(probe.virtualKeyboard.usable) << probe.virtualKeyboard.reason.toStdString();
    EXPECT_TRUE(probe.foreignToplevels.usable) << probe.foreignToplevels.reason.toStdString();
    EXPECT_TRUE(probe.dataControl.usable) << probe.dataControl.reason.toStdString();
    // The newer protocol wins where both are offered.
    EXPECT_EQ(probe.dataControlInterface,
              probe.globals.count(QStringLiteral("ext_data_control_manager_v1"))
                  ? QStringLiteral("ext_data_control_manager_v1")
                  : QStringLiteral("zwlr_data_control_manager_v1"));
    EXPECT_EQ(connection->globals(), probe.globals);

    const WaylandProbe nowhere = probeWaylandCompositor(dir + QStringLiteral("/no-such-socket"));
    EXPECT_FALSE(nowhere.connected);
    EXPECT_FALSE(nowhere.virtualKeyboard.usable);
    EXPECT_TRUE(nowhere.dataControl.reason.contains(QStringLiteral("no-such-socket")))
        << nowhere.dataControl.reason.toStdString();
    EXPECT_FALSE(nowhere.dataControl.steps.isEmpty());
}

TEST_F(WaylandPlatformTest, ForeignToplevelsFollowAndActivateWindows)
{
    QString error;
    auto toplevels = WaylandForeignToplevels::create(*connection, &error);
    ASSERT_TRUE(toplevels) << error.toStdString();
    std::vector<QString> activations;
    const auto observation = toplevels->observeActivations([&](const RunningApplicationRef& app) {
        activations.push_back(app->bundleIdentifier().value_or(QStringLiteral("?")));
    });

    Background first(textWindowProgram(), {dir + QStringLiteral("/first.txt"), QStringLiteral("org.kelto.First")});
    ASSERT_TRUE(waitActive(*toplevels, QStringLiteral("org.kelto.First")));
    const RunningApplicationRef firstApp = toplevels->frontmostApplication();
    ASSERT_TRUE(firstApp);
    EXPECT_EQ(firstApp->bundleIdentifier(), QStringLiteral("org.kelto.First"));
    EXPECT_EQ(std::static_pointer_cast<WaylandToplevel>(firstApp)->title(),
              QStringLiteral("Kelto Wayland test window"));
    EXPECT_EQ(firstApp->activationPolicy(), ActivationPolicy::regular);
    EXPECT_FALSE(firstApp->processIdentifier());
    EXPECT_FALSE(firstApp->isTerminated());

    // A new window takes the focus; activating the first brings it back.
    Background second(textWindowProgram(), {dir + QStringLiteral("/second.txt"), QStringLiteral("org.kelto.Second")});
    ASSERT_TRUE(waitActive(*toplevels, QStringLiteral("org.kelto.Second")));
    toplevels->activate(*firstApp);
    ASSERT_TRUE(waitActive(*toplevels, QStringLiteral("org.kelto.First")));
    EXPECT_EQ(toplevels->frontmostApplication(), firstApp);
    EXPECT_EQ(activations,
              (std::vector<QString>{QStringLiteral("org.kelto.First"), QStringLiteral("org.kelto.Second"),
                                    QStringLiteral("org.kelto.First")}));

    // A window that closes reports it, and activating it does nothing.
    first.process.kill();
    ASSERT_TRUE(test::waitUntil([&] { return firstApp->isTerminated(); }));
    toplevels->activate(*firstApp);
    ASSERT_TRUE(waitActive(*toplevels, QStringLiteral("org.kelto.Second")));
    for (const auto& t : toplevels->toplevels())
        EXPECT_NE(t, firstApp);
    EXPECT_FALSE(connection->isBroken());
}

TEST_F(WaylandPlatformTest, VirtualKeyboardPastesIntoAWaylandWindow)
{
    QString error;
    auto toplevels = WaylandForeignToplevels::create(*connection, &error);
    ASSERT_TRUE(toplevels) << error.toStdString();
    auto pasteboard = WaylandDataControlPasteboard::create(*connection, &error);
    ASSERT_TRUE(pasteboard) << error.toStdString();
    int terminalChecks = 0;
    auto keyboard = WaylandVirtualKeyboard::create(
        *connection,
        [&] {
            ++terminalChecks;
            return isTerminalAppId(toplevels->activatedAppId());
        },
        &error);
    ASSERT_TRUE(keyboard) << error.toStdString();

    const QString file = dir + QStringLiteral("/window.txt");
    Background window(textWindowProgram(), {file});
    ASSERT_TRUE(waitActive(*toplevels, QStringLiteral("org.kelto.TestTextWindow")));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(file); }));
    const QString words = QStringLiteral("Grüße from the clipboard");
    const auto copy = copyWithWlCopy(*pasteboard, words);

    keyboard->postPasteKeystroke({});
    ASSERT_TRUE(test::waitUntil([&] { return fileText(file) == words.toUtf8(); })) << fileText(file).toStdString();
    EXPECT_EQ(terminalChecks, 1);
    // Every key came up again: a second paste is the same chord, not one with a modifier stuck.
    keyboard->postPasteKeystroke({});
    ASSERT_TRUE(test::waitUntil([&] { return fileText(file) == (words + words).toUtf8(); }))
        << fileText(file).toStdString();
}

// The compositor ends Kelto's connection (here for a protocol error of Kelto's: a bind of a
// global that does not exist): a paste after that is reported as not sent.
TEST_F(WaylandPlatformTest, VirtualKeyboardReportsAPasteAfterTheCompositorEndedTheConnection)
{
    QString error;
    auto keyboard = WaylandVirtualKeyboard::create(*connection, {}, &error);
    ASSERT_TRUE(keyboard) << error.toStdString();
    std::optional<PasteResult> result;
    keyboard->postPasteKeystroke([&result](const PasteResult& r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->wasSent()) << result->failure().toStdString();

    wl_registry* registry = wl_display_get_registry(connection->display());
    wl_registry_bind(registry, 0x7fffff00u, &wl_seat_interface, 1);
    EXPECT_FALSE(connection->roundtrip()) << "the compositor ends the connection";
    wl_registry_destroy(registry);

    result.reset();
    keyboard->postPasteKeystroke([&result](const PasteResult& r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->wasSent());
    EXPECT_TRUE(result->failure().contains(QLatin1String("closed"))) << result->failure().toStdString();
}

TEST_F(WaylandPlatformTest, VirtualKeyboardPastesIntoATerminalWithShift)
{
    QString error;
    auto toplevels = WaylandForeignToplevels::create(*connection, &error);
    ASSERT_TRUE(toplevels) << error.toStdString();
    auto pasteboard = WaylandDataControlPasteboard::create(*connection, &error);
    ASSERT_TRUE(pasteboard) << error.toStdString();
    auto keyboard = WaylandVirtualKeyboard::create(
        *connection, [&] { return isTerminalAppId(toplevels->activatedAppId()); }, &error);
    ASSERT_TRUE(keyboard) << error.toStdString();

    // Raw mode hands every byte to cat at once; Ctrl+V would arrive as a ^V byte instead.
    const QString file = dir + QStringLiteral("/terminal.txt");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8")); // foot needs a UTF-8 locale
    environment.remove(QStringLiteral("LC_ALL"));
    Background terminal(QStringLiteral("foot"),
                        {QStringLiteral("--log-level=warning"), QStringLiteral("--app-id=foot"), QStringLiteral("sh"),
                         QStringLiteral("-c"), QStringLiteral("stty raw -echo; exec cat > '%1'").arg(file)},
                        environment);
    ASSERT_TRUE(waitActive(*toplevels, QStringLiteral("foot")));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(file); }));
    const QString words = QStringLiteral("echo dictated");
    const auto copy = copyWithWlCopy(*pasteboard, words);

    keyboard->postPasteKeystroke({});
    ASSERT_TRUE(test::waitUntil([&] { return fileText(file) == words.toUtf8(); })) << fileText(file).toStdString();
}

// Another client that owns the clipboard with several formats: a second connection of this
// process, on a thread of its own so that it answers while the test's thread waits for data.
class ClipboardOwnerThread : public QThread {
public:
    explicit ClipboardOwnerThread(PasteboardItem item) : item_(std::move(item)) {}
    ~ClipboardOwnerThread() override
    {
        quit();
        wait();
    }
    // Blocks until the owner has set the selection; false when it could not.
    bool startOwning()
    {
        start();
        return ready_.get_future().get();
    }

protected:
    void run() override
    {
        auto connection = WaylandConnection::open();
        auto pasteboard = connection ? WaylandDataControlPasteboard::create(*connection) : nullptr;
        if (!pasteboard) {
            ready_.set_value(false);
            return;
        }
        pasteboard->clearContents();
        pasteboard->writeItem(item_);
        ready_.set_value(connection->roundtrip());
        exec();
    }

private:
    PasteboardItem item_;
    std::promise<bool> ready_;
};

TEST_F(WaylandPlatformTest, DataControlReadsWritesAndRestoresTheClipboard)
{
    QString error;
    auto pasteboard = WaylandDataControlPasteboard::create(*connection, &error);
    ASSERT_TRUE(pasteboard) << error.toStdString();
    const WaylandProbe probe = probeWaylandCompositor();
    EXPECT_EQ(pasteboard->interfaceName(), probe.dataControlInterface);

    // What wl-copy set reads back as text and as an item.
    {
        const auto copy = copyWithWlCopy(*pasteboard, QStringLiteral("from wl-copy"));
        const auto items = pasteboard->items();
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 1);
        EXPECT_EQ(items->first().value(QStringLiteral("text/plain;charset=utf-8")), QByteArray("from wl-copy"));
    }

    // What Kelto writes, wl-paste reads: under the plain-text names other programs ask for too.
    pasteboard->setString(QStringLiteral("dictated wörds"));
    EXPECT_EQ(runPumping(QStringLiteral("wl-paste"), {"--no-newline"}).out, QByteArray("dictated wörds"));
    for (const char* type : {"text/plain", "UTF8_STRING"})
        EXPECT_EQ(runPumping(QStringLiteral("wl-paste"), {"--no-newline", "--type", type}).out,
                  QByteArray("dictated wörds"))
            << type;
    EXPECT_EQ(pasteboard->string(), QStringLiteral("dictated wörds"));

    // A snapshot of another owner's formats, the dictation's text over it, then the snapshot back.
    const QByteArray binary("\x00\x01\xfe\xff kelto", 10);
    PasteboardItem original;
    original.insert(QStringLiteral("text/plain;charset=utf-8"), QByteArray("before dictation"));
    original.insert(QStringLiteral("text/html"), QByteArray("<b>before</b> dictation"));
    original.insert(QStringLiteral("application/x-kelto-test"), binary);
    QList<PasteboardItem> snapshot;
    {
        ClipboardOwnerThread owner(original);
        ASSERT_TRUE(owner.startOwning());
        ASSERT_TRUE(test::waitUntil([&] { return pasteboard->string() == QStringLiteral("before dictation"); }));
        const auto items = pasteboard->items();
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 1);
        for (auto it = original.begin(); it != original.end(); ++it)
            EXPECT_EQ(items->first().value(it.key()), it.value()) << it.key().toStdString();
        snapshot = *items;

        pasteboard->setString(QStringLiteral("the dictation"));
        EXPECT_EQ(runPumping(QStringLiteral("wl-paste"), {"--no-newline"}).out, QByteArray("the dictation"));
    }
    // The first owner has gone: the restored formats come from Kelto.
    pasteboard->clearContents();
    for (const PasteboardItem& item : snapshot)
        pasteboard->writeItem(item);
    const QList<QByteArray> types = runPumping(QStringLiteral("wl-paste"), {"--list-types"}).out.split('\n');
    for (auto it = original.begin(); it != original.end(); ++it) {
        EXPECT_TRUE(types.contains(it.key().toUtf8())) << it.key().toStdString();
        EXPECT_EQ(runPumping(QStringLiteral("wl-paste"), {"--no-newline", "--type", it.key()}).out, it.value())
            << it.key().toStdString();
    }

    // Cleared, the clipboard holds nothing.
    pasteboard->clearContents();
    EXPECT_NE(runPumping(QStringLiteral("wl-paste"), {"--list-types"}).exitCode, 0);
    const auto none = pasteboard->items();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(pasteboard->string());
    EXPECT_FALSE(connection->isBroken());
}

} // namespace
