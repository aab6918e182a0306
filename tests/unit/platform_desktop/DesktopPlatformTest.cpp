// The composition of the platform services: every service is there, real or a null object
// that says why.
#include "platform/desktop/DesktopPlatform.h"
#include "Skip.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "platform/AccessibilityPermissions.h"
#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/NullPlatformServices.h"
#include "platform/PasteKeystroke.h"
#include "platform/Pasteboard.h"
#include "platform/Workspace.h"

#include <QFile>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

TEST(DesktopPlatformTest, WithoutADesktopEveryServiceIsANullObjectThatSaysWhy)
{
    test::VirtualScheduler clock;
    struct Case {
        const char* name;
        SessionEnvironment session;
        const char* reasonMentions;
    };
    const Case cases[] = {
        {"no graphical session", {"", "", ""}, "no graphical session"},
        {"Wayland without Xwayland, its compositor gone",
         {"wayland", "", "kelto-test-no-such-wayland"},
         "compositor cannot be reached on kelto-test-no-such-wayland"},
        {"a display that does not answer", {"x11", ":259", ""}, "could not be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPlatform platform(clock, c.session);
        EXPECT_EQ(platform.backend().backend, DesktopBackend::none);
        EXPECT_TRUE(platform.backend().reason.contains(QLatin1String(c.reasonMentions)))
            << platform.backend().reason.toStdString();

        auto* workspace = dynamic_cast<NullWorkspace*>(&platform.workspace());
        auto* registrar = dynamic_cast<NullHotKeyRegistrar*>(&platform.hotKeyRegistrar());
        auto* monitors = dynamic_cast<NullEventMonitors*>(&platform.eventMonitors());
        auto* keystroke = dynamic_cast<NullPasteKeystroke*>(&platform.pasteKeystroke());
        ASSERT_TRUE(workspace && registrar && monitors && keystroke);
        for (const QString& reason :
             {workspace->reason(), registrar->reason(), monitors->reason(), keystroke->reason()})
            EXPECT_EQ(reason, platform.backend().reason);
        const auto hotKey = registrar->registerHotKey(49, 256 | 512, HotKeyIdentifier{1, 1});
        EXPECT_EQ(hotKey.reason, platform.backend().reason);
        EXPECT_EQ(platform.workspace().frontmostApplication(), nullptr);
        // The services that do not depend on the desktop backend are there too.
        platform.accessibilityTrust();
        platform.pasteboard();
        platform.audioBackend();
        platform.speechRecognition();
    }
}

// A Wayland session whose compositor offers Kelto nothing and where the user may open no input
// device: every service is still there, and the input-access check lists each road with why.
TEST(DesktopPlatformTest, AWaylandSessionThatOffersNothingSaysWhyPerRoad)
{
    test::VirtualScheduler clock;
    const QString runtime = makeTempDir(QStringLiteral("wayland-runtime"));
    // Only the socket's presence is looked at before connecting; nothing answers on it.
    QFile socket(runtime + QStringLiteral("/wayland-kelto-test"));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    // Nor does a session bus (the desktop portal of the machine that runs the tests must not answer).
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + runtime.toLocal8Bit() + "/no-bus");
    {
        DesktopPlatform platform(clock,
                                 SessionEnvironment{QStringLiteral("wayland"), QString(),
                                                    QStringLiteral("wayland-kelto-test"), QStringLiteral("sway")});
        EXPECT_EQ(platform.backend().backend, DesktopBackend::wayland) << platform.backend().reason.toStdString();
        AccessibilityPermissions& trust = platform.accessibilityTrust();
        EXPECT_EQ(trust.route(), InputAccessRoute::waylandMethods);
        EXPECT_FALSE(trust.isProcessTrusted(false));
        const std::optional<InputMethods> methods = trust.inputMethods();
        ASSERT_TRUE(methods.has_value());
        EXPECT_EQ(methods->shortcut, ShortcutMethod::desktopShortcut);
        EXPECT_EQ(methods->paste, PasteMethod::none);
        EXPECT_EQ(methods->clipboard, ClipboardMethod::none);
        EXPECT_EQ(methods->target, TargetMethod::focusedWindow);
        EXPECT_TRUE(methods->status(InputRoad::shortcut).steps.contains(QStringLiteral("--toggle")));
        EXPECT_TRUE(methods->status(InputRoad::clipboard).steps.contains(QStringLiteral("xwayland enable")));

        // The desktop's own shortcut is the road: the hot keys are absent without a warning at
        // every start, the paste is skipped. No window list: the target is whatever window has
        // the focus at paste time, a handle that can take text and is never activated.
        const auto handler = platform.hotKeyRegistrar().installEventHandler([](std::optional<HotKeyIdentifier>) {});
        EXPECT_EQ(handler.status, HotKeyRegistrar::kUnavailableStatus);
        EXPECT_TRUE(handler.reason.isEmpty());
        platform.pasteKeystroke().postPasteKeystroke({});
        const RunningApplicationRef focused = platform.workspace().frontmostApplication();
        ASSERT_NE(focused, nullptr);
        EXPECT_FALSE(focused->isTerminated());
        EXPECT_EQ(focused->activationPolicy(), ActivationPolicy::regular);
        EXPECT_EQ(focused->processIdentifier(), std::nullopt);
        EXPECT_EQ(focused->bundleIdentifier(), platform.workspace().currentBundleIdentifier());
        EXPECT_NE(platform.eventMonitors().addGlobalKeyDownMonitor([](const KeyDownEvent&) {}), 0u);
        platform.pasteboard().items();
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
}

TEST(DesktopPlatformTest, AnX11DisplayGivesTheX11Services)
{
    test::VirtualScheduler clock;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no X display (the test desktop provides one)";
    DesktopPlatform platform(clock, SessionEnvironment{QStringLiteral("x11"), display, {}});
    EXPECT_EQ(platform.backend().backend, DesktopBackend::x11) << platform.backend().reason.toStdString();
    EXPECT_EQ(dynamic_cast<NullWorkspace*>(&platform.workspace()), nullptr);
    EXPECT_EQ(dynamic_cast<NullHotKeyRegistrar*>(&platform.hotKeyRegistrar()), nullptr);
    EXPECT_EQ(dynamic_cast<NullPasteKeystroke*>(&platform.pasteKeystroke()), nullptr);
}

} // namespace
} // namespace kelto::test
