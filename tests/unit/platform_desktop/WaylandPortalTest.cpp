// The Wayland composition on a session bus with (or without) a desktop portal: where the portal
// is offered its shortcuts and its remote keyboard serve the roads, and where it is missing or
// refuses, the next method takes over.
#include "PrivatePortalBus.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "platform/desktop/WaylandServices.h"
#include "shortcuts/HotkeyManager.h"
#include "support/PreferencesStore.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

class WaylandPortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A compositor socket that is there but never answers: no compositor globals, so the
        // portal is the only road for the shortcut and the paste besides the input devices.
        const QString runtime = makeTempDir(QStringLiteral("wl"));
        QFile socket(runtime + QStringLiteral("/wayland-kelto-test"));
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
        socket.close();
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
        clock.install();
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", savedRuntime_); }

    MethodContext context(const QDBusConnection& bus)
    {
        MethodContext c;
        c.session = SessionEnvironment{QStringLiteral("wayland"), QString(), QStringLiteral("wayland-kelto-test"),
                                       QStringLiteral("GNOME")};
        c.targetIsTerminal = [this] { return terminal; };
        c.waylandConnection = []() -> wayland::WaylandConnection* { return nullptr; };
        c.sessionBus = bus;
        c.preferences = &prefs;
        return c;
    }

    VirtualScheduler clock;
    PreferencesStore prefs;
    bool terminal = false;

private:
    QByteArray savedRuntime_;
};

TEST_F(WaylandPortalTest, TheOfferedPortalGivesTheToggleShortcutAndThePaste)
{
    PrivatePortalBus bus{QStringList()};
    ASSERT_TRUE(bus.ready()) << "no private bus with the stand-in portal";
    WaylandServices services(context(bus.bus()));
    ASSERT_EQ(services.methods().shortcut, ShortcutMethod::desktopPortal);
    ASSERT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
    EXPECT_TRUE(services.methods().status(InputRoad::paste).reason.isEmpty()) << "version 2 remembers the consent";

    // The shortcut logic as the application runs it, on the composition's services.
    HotkeyManager manager(prefs, clock, services.hotKeyRegistrar(), services.eventMonitors());
    int toggles = 0;
    QObject::connect(&manager, &HotkeyManager::toggleDictationHotkey, [&toggles] { ++toggles; });
    QStringList failures;
    QObject::connect(&manager, &HotkeyManager::registrationFailed,
                     [&failures](const QString& message) { failures << message; });
    manager.startMonitoring();
    ASSERT_TRUE(
        waitUntil([&] { return !bus.callsStartingWith(QStringLiteral("GlobalShortcuts.BindShortcuts")).isEmpty(); }));
    // The keyboard is asked for at start, not at the first paste.
    ASSERT_TRUE(waitUntil([&] { return bus.calls().contains(QStringLiteral("RemoteDesktop.Start")); }));

    bus.control(QStringLiteral("EmitActivated"), {QStringLiteral("toggle-dictation")});
    bus.control(QStringLiteral("EmitDeactivated"), {QStringLiteral("toggle-dictation")});
    ASSERT_TRUE(waitUntil([&] {
        clock.runPending();
        return toggles >= 1;
    }));
    clock.runPending();
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(failures, QStringList());

    // The consent comes back from the desktop a moment after Start; a paste before it is skipped,
    // so paste until the keys arrive.
    terminal = true;
    const QString keysym = QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym");
    ASSERT_TRUE(waitUntil([&] {
        if (bus.callsStartingWith(keysym).isEmpty())
            services.pasteKeystroke().postPasteKeystroke();
        return bus.callsStartingWith(keysym).size() >= 6;
    }));
    EXPECT_EQ(bus.callsStartingWith(keysym).mid(0, 6),
              QStringList({keysym + " 0xffe3 1", keysym + " 0xffe1 1", keysym + " 0x76 1", keysym + " 0x76 0",
                           keysym + " 0xffe1 0", keysym + " 0xffe3 0"}))
        << "Ctrl+Shift+V into a terminal";
    EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
    EXPECT_EQ(bus.violations(), QStringList());
}

// Where the session has no portal, or its portal lacks an interface or the user refuses it, the
// road goes to the next method: the input devices where they can be opened, else the desktop's
// own shortcut and no paste.
TEST_F(WaylandPortalTest, WithoutAPortalOrWithItsRefusalTheNextMethodServes)
{
    const QDBusConnection noBus{QStringLiteral("wayland-portal-test-no-bus")};
    struct Case {
        const char* name;
        QStringList portalArguments;
        bool withPortal;
        bool declined; // the portal answers the binding and the keyboard's start with "cancelled"
        bool usesBus;
    };
    const Case cases[] = {
        {"no portal on the bus", {}, false, false, true},
        {"no session bus", {}, false, false, false},
        {"a portal without either interface",
         {QStringLiteral("--no-global-shortcuts"), QStringLiteral("--no-remote-desktop")},
         true,
         false,
         true},
        {"the user declines the shortcuts and the keyboard", {}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePortalBus bus{c.portalArguments, c.withPortal};
        ASSERT_TRUE(bus.ready(c.withPortal));
        if (c.declined) {
            bus.control(QStringLiteral("SetResponse"), {QStringLiteral("BindShortcuts"), 1u});
            bus.control(QStringLiteral("SetResponse"), {QStringLiteral("Start"), 1u});
        }
        WaylandServices services(context(c.usesBus ? bus.bus() : noBus));
        if (c.declined) {
            // Chosen at first; the refusals come back through the bus.
            EXPECT_EQ(services.methods().shortcut, ShortcutMethod::desktopPortal);
            EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
            ASSERT_TRUE(waitUntil([&] {
                services.isProcessTrusted(false);
                services.pasteKeystroke().postPasteKeystroke();
                return services.methods().shortcut != ShortcutMethod::desktopPortal &&
                    services.methods().paste != PasteMethod::remoteDesktopPortal;
            }));
            EXPECT_FALSE(services.methods().status(InputRoad::paste).reason.isEmpty());
        }
        const InputMethods& m = services.methods();
        EXPECT_TRUE(m.shortcut == ShortcutMethod::evdev || m.shortcut == ShortcutMethod::desktopShortcut)
            << qPrintable(WaylandServices::describe(m).join(QStringLiteral("; ")));
        EXPECT_NE(m.holdKey, HoldKeyMethod::desktopPortal);
        EXPECT_TRUE(m.paste == PasteMethod::uinput || m.paste == PasteMethod::none);
        if (m.shortcut == ShortcutMethod::desktopShortcut) {
            EXPECT_TRUE(m.status(InputRoad::shortcut).steps.contains(QStringLiteral("--toggle")));
        }
        // Nothing but the probe went to a portal that was not chosen.
        if (c.withPortal && !c.declined) {
            EXPECT_EQ(bus.calls(), QStringList());
        }
        // The hot keys still answer (a null registrar, or the devices').
        services.hotKeyRegistrar().installEventHandler([](std::optional<HotKeyIdentifier>) {});
        services.pasteKeystroke().postPasteKeystroke();
    }
}

} // namespace
} // namespace kelto::test
