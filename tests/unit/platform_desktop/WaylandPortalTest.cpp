// The Wayland composition on a session bus with (or without) a desktop portal: where the portal
// is offered its shortcuts and its remote keyboard serve the roads, and where it is missing or
// refuses, the next method takes over.
#include "PrivatePortalBus.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "platform/desktop/WaylandServices.h"
#include "platform/portal/PortalRemoteDesktop.h"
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
        c.scheduler = &clock;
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
    // Its start is marked by a lone Shift that makes the new keyboard the seat's.
    ASSERT_TRUE(waitUntil([&] {
        if (bus.callsStartingWith(keysym).size() < 2)
            services.pasteKeystroke().postPasteKeystroke({});
        return bus.callsStartingWith(keysym).size() >= 2;
    }));
    services.pasteKeystroke().postPasteKeystroke({});
    ASSERT_TRUE(waitUntil([&] { return bus.callsStartingWith(keysym).size() >= 8; }));
    EXPECT_EQ(bus.callsStartingWith(keysym).mid(2, 6),
              QStringList({keysym + " 0xffe3 1", keysym + " 0xffe1 1", keysym + " 0x76 1", keysym + " 0x76 0",
                           keysym + " 0xffe1 0", keysym + " 0xffe3 0"}))
        << "Ctrl+Shift+V into a terminal";
    EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
    EXPECT_EQ(bus.violations(), QStringList());
}

// The desktop refuses the remote keyboard's keys at paste time: the portal road is given up, the
// next method (the input devices, which this machine lacks) gets the one try, and the paste is
// reported as not sent.
TEST_F(WaylandPortalTest, APasteTheDesktopRefusesIsReportedAfterTheNextMethodTried)
{
    PrivatePortalBus bus{QStringList()};
    ASSERT_TRUE(bus.ready()) << "no private bus with the stand-in portal";
    WaylandServices services(context(bus.bus()));
    ASSERT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
    ASSERT_TRUE(waitUntil([&] { return bus.calls().contains(QStringLiteral("RemoteDesktop.Start")); }));
    // The desktop takes the lone Shift that follows the start, then refuses every key.
    ASSERT_TRUE(waitUntil(
        [&] { return bus.callsStartingWith(QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym")).size() >= 2; }));
    bus.control(QStringLiteral("SetResponse"), {QStringLiteral("NotifyKeyboardKeysym"), 1u});

    // Pastes before the desktop's consent has come back fail as "not ready": paste until the
    // desktop has seen keys.
    std::optional<PasteResult> result;
    bool pending = false;
    ASSERT_TRUE(waitUntil([&] {
        if (result && result->failure().contains(QLatin1String("not ready")))
            result.reset();
        if (!result && !pending) {
            pending = true;
            services.pasteKeystroke().postPasteKeystroke([&](const PasteResult& r) {
                result = r;
                pending = false;
            });
        }
        return result.has_value() && !result->failure().contains(QLatin1String("not ready"));
    }));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->wasSent());
    const bool uinputWorks = services.methods().paste == PasteMethod::uinput;
    if (!uinputWorks) {
        EXPECT_TRUE(result->failure().contains(QLatin1String("refused a key"))) << qPrintable(result->failure());
        EXPECT_EQ(services.methods().paste, PasteMethod::none);
    }
    EXPECT_EQ(bus.callsStartingWith(QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym refused")).size(), 4);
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
        bool declined; // the user declines the binding, the desktop cannot start the keyboard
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
        // (A keyboard the user declines is not failed over: see
        // AConsentLeftOpenOrDeclinedIsReportedAndAskedAgainOnRequest.)
        {"the user declines the shortcuts, the desktop cannot give the keyboard", {}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivatePortalBus bus{c.portalArguments, c.withPortal};
        ASSERT_TRUE(bus.ready(c.withPortal));
        if (c.declined) {
            bus.control(QStringLiteral("SetResponse"), {QStringLiteral("BindShortcuts"), 1u});
            bus.control(QStringLiteral("SetResponse"), {QStringLiteral("Start"), 2u});
        }
        WaylandServices services(context(c.usesBus ? bus.bus() : noBus));
        if (c.declined) {
            // Chosen at first; the refusals come back through the bus.
            EXPECT_EQ(services.methods().shortcut, ShortcutMethod::desktopPortal);
            EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
            ASSERT_TRUE(waitUntil([&] {
                services.isProcessTrusted(false);
                services.pasteKeystroke().postPasteKeystroke({});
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
        services.pasteKeystroke().postPasteKeystroke({});
    }
}

// Kelto names itself to a portal that offers the host registry before any other call; the roads
// tell the user the portal's hold chord, and a toggle shortcut that GNOME keeps for itself.
TEST_F(WaylandPortalTest, RegistersFirstAndSaysWhichKeysServe)
{
    PrivatePortalBus bus{{QStringLiteral("--registry")}};
    ASSERT_TRUE(bus.ready());
    WaylandServices services(context(bus.bus()));
    ASSERT_TRUE(waitUntil([&] { return bus.calls().size() >= 2; }));
    EXPECT_EQ(bus.calls().value(0), QStringLiteral("Registry.Register org.kelto.Kelto"));

    const InputMethods& m = services.methods();
    ASSERT_EQ(m.holdKey, HoldKeyMethod::desktopPortal);
    EXPECT_EQ(m.status(InputRoad::holdKey).method, QStringLiteral("desktop portal, hold Alt + Super + D"));
    // The stored default, Shift + Super + Space, switches GNOME's input sources.
    EXPECT_FALSE(m.status(InputRoad::shortcut).works);
    EXPECT_TRUE(m.status(InputRoad::shortcut).reason.contains(QStringLiteral("input source")))
        << qPrintable(m.status(InputRoad::shortcut).reason);

    // A free choice in Settings: the next check finds the road in order.
    prefs.setString(QStringLiteral("HotkeyMode"), QStringLiteral("Cmd + Option + Space"));
    prefs.setString(QStringLiteral("HoldHotkeyMode"), QStringLiteral("Hold Control (\u2303) to Dictate"));
    services.isProcessTrusted(false);
    EXPECT_TRUE(services.methods().status(InputRoad::shortcut).works);
    EXPECT_EQ(services.methods().status(InputRoad::holdKey).method,
              QStringLiteral("desktop portal, hold Ctrl + Super + D"));
    EXPECT_EQ(bus.violations(), QStringList());
}

// GNOME 43 with KDE's portal backend installed too lists global shortcuts, but CreateSession
// answers 2: the shortcut goes to the desktop's own binding as soon as the answer comes, without
// waiting for the user to look.
TEST_F(WaylandPortalTest, AShortcutSessionThatCannotBeCreatedLeavesThePortal)
{
    PrivatePortalBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    bus.control(QStringLiteral("SetResponse"), {QStringLiteral("CreateSession"), 2u});
    WaylandServices services(context(bus.bus()));
    EXPECT_EQ(services.methods().shortcut, ShortcutMethod::desktopPortal);
    ASSERT_TRUE(waitUntil([&] { return services.methods().shortcut != ShortcutMethod::desktopPortal; }));
    EXPECT_NE(services.methods().holdKey, HoldKeyMethod::desktopPortal);
    EXPECT_TRUE(services.methods().status(InputRoad::shortcut).reason.contains(QStringLiteral("shortcut portal")))
        << qPrintable(services.methods().status(InputRoad::shortcut).reason);
}

// The desktop asks the user before it gives Kelto its keyboard (GNOME's dialog). While no answer
// has come, a dictation is not started as if the paste worked: the input-access check says what
// Kelto waits for.
TEST_F(WaylandPortalTest, AConsentDialogLeftOpenIsSaidPlainly)
{
    PrivatePortalBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    bus.control(QStringLiteral("SetResponse"), {QStringLiteral("Start"), 99u});
    WaylandServices services(context(bus.bus()));
    ASSERT_TRUE(waitUntil([&] { return bus.calls().contains(QStringLiteral("RemoteDesktop.Start")); }));
    EXPECT_FALSE(services.isProcessTrusted(false));
    const std::optional<InputMethods> shown = services.inputMethods();
    ASSERT_TRUE(shown.has_value());
    const RoadStatus& paste = shown->status(InputRoad::paste);
    EXPECT_EQ(shown->paste, PasteMethod::remoteDesktopPortal);
    EXPECT_FALSE(paste.works);
    EXPECT_TRUE(paste.reason.contains(QStringLiteral("waiting for your answer"))) << qPrintable(paste.reason);
    EXPECT_TRUE(paste.steps.contains(QStringLiteral("Allow Remote Interaction"))) << qPrintable(paste.steps);
}

// Left open past the wait, or declined: the input-access check says so (never "granted"), the
// remote keyboard stays the paste method (the user's "no" is not overruled by another way to
// type), and the prompting check (Check Again) has the desktop ask once more.
TEST_F(WaylandPortalTest, AConsentLeftOpenOrDeclinedIsReportedAndAskedAgainOnRequest)
{
    for (const uint firstAnswer : {99u, 1u}) {
        SCOPED_TRACE(firstAnswer == 99 ? "left open" : "declined");
        PrivatePortalBus bus{QStringList()};
        ASSERT_TRUE(bus.ready());
        bus.control(QStringLiteral("SetResponse"), {QStringLiteral("Start"), firstAnswer});
        WaylandServices services(context(bus.bus()));
        ASSERT_TRUE(waitUntil([&] { return bus.calls().contains(QStringLiteral("RemoteDesktop.Start")); }));
        if (firstAnswer == 99)
            clock.advance(portal::PortalRemoteDesktop::kConsentWaitSeconds);
        const auto paste = [&] { return services.inputMethods()->status(InputRoad::paste); };
        ASSERT_TRUE(waitUntil([&] { return paste().steps.contains(QStringLiteral("Check Again")); }))
            << qPrintable(paste().reason);
        EXPECT_TRUE(paste().reason.contains(firstAnswer == 99 ? QStringLiteral("Nobody answered")
                                                              : QStringLiteral("You declined")))
            << qPrintable(paste().reason);
        EXPECT_FALSE(paste().works);
        EXPECT_FALSE(services.isProcessTrusted(false));
        EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
        EXPECT_EQ(bus.callsStartingWith(QStringLiteral("RemoteDesktop.Start")).size(), 1);

        bus.control(QStringLiteral("SetResponse"), {QStringLiteral("Start"), 0u});
        EXPECT_FALSE(services.isProcessTrusted(true)) << "asking again: no answer yet";
        // (No clipboard in this session, so the check stays untrusted: the paste road is what counts.)
        ASSERT_TRUE(waitUntil([&] {
            services.isProcessTrusted(false);
            return paste().works;
        })) << qPrintable(paste().reason);
        EXPECT_EQ(bus.callsStartingWith(QStringLiteral("RemoteDesktop.Start")).size(), 2);
        EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
        EXPECT_EQ(bus.violations(), QStringList());
    }
}

// A remote keyboard the desktop cannot give (not the user's "no") is a failed method: the next
// one takes the paste as soon as the answer comes, and the check never reads it as granted.
TEST_F(WaylandPortalTest, ARemoteKeyboardTheDesktopCannotGiveLeavesThePaste)
{
    PrivatePortalBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    bus.control(QStringLiteral("SetResponse"), {QStringLiteral("Start"), 2u});
    WaylandServices services(context(bus.bus()));
    ASSERT_TRUE(waitUntil([&] { return services.methods().paste != PasteMethod::remoteDesktopPortal; }));
    EXPECT_TRUE(services.methods().status(InputRoad::paste).reason.contains(QStringLiteral("could not give Kelto")))
        << qPrintable(services.methods().status(InputRoad::paste).reason);
}

// GNOME without Xwayland: neither data control nor an X11 clipboard, but the portal's clipboard on
// the remote keyboard's own session, asked for before it starts. What another program copied is
// read in every format, a paste gets the dictated text from Kelto, and what was there before is
// offered again (Kelto serves it), as the injector restores it.
TEST_F(WaylandPortalTest, ThePortalsClipboardCarriesThePasteAndGivesTheContentBefore)
{
    PrivatePortalBus bus{{QStringLiteral("--clipboard")}};
    ASSERT_TRUE(bus.ready());
    WaylandServices services(context(bus.bus()));
    ASSERT_EQ(services.methods().clipboard, ClipboardMethod::remoteDesktopPortal);
    EXPECT_TRUE(
        WaylandServices::describe(services.methods()).contains(QStringLiteral("Clipboard: remote desktop portal")));
    ASSERT_TRUE(waitUntil([&] { return services.isProcessTrusted(false); }));
    const QStringList calls = bus.calls();
    ASSERT_TRUE(calls.contains(QStringLiteral("Clipboard.RequestClipboard")));
    EXPECT_LT(calls.indexOf(QStringLiteral("Clipboard.RequestClipboard")),
              calls.indexOf(QStringLiteral("RemoteDesktop.Start")));

    const QByteArray image("\x89PNG\r\n\x1a\n not really an image", 28);
    bus.control(
        QStringLiteral("Copy"),
        {QVariantMap{{kPlainTextPasteboardType, QByteArray("copied before")}, {QStringLiteral("image/png"), image}}});
    Pasteboard& clipboard = services.pasteboard();
    std::optional<QList<PasteboardItem>> before;
    // Each format once the desktop has named them.
    ASSERT_TRUE(waitUntil([&] {
        before = clipboard.items();
        return before && before->size() == 1 && before->constFirst().contains(QStringLiteral("image/png"));
    }));
    EXPECT_EQ(before->constFirst().value(kPlainTextPasteboardType), QByteArray("copied before"));
    EXPECT_EQ(before->constFirst().value(QStringLiteral("image/png")), image);

    clipboard.clearContents();
    clipboard.setString(QStringLiteral("go forward ten meters"));
    // A program asks by another name for plain text.
    bus.control(QStringLiteral("Paste"), {QStringLiteral("text/plain")});
    ASSERT_TRUE(waitUntil(
        [&] { return bus.control(QStringLiteral("Pasted")).toByteArray() == QByteArray("go forward ten meters"); }));
    // Its own content is answered from memory, never read back through the portal.
    EXPECT_EQ(clipboard.string(), QStringLiteral("go forward ten meters"));

    clipboard.clearContents();
    for (const PasteboardItem& item : *before)
        clipboard.writeItem(item);
    bus.control(QStringLiteral("Paste"), {QStringLiteral("image/png")});
    ASSERT_TRUE(waitUntil([&] { return bus.control(QStringLiteral("Pasted")).toByteArray() == image; }));
    EXPECT_TRUE(bus.control(QStringLiteral("ClipboardTypes")).toStringList().contains(kPlainTextPasteboardType));

    // Another program copies: the clipboard is read through the portal again.
    bus.control(QStringLiteral("Copy"), {QVariantMap{{QStringLiteral("text/plain"), QByteArray("copied later")}}});
    EXPECT_TRUE(waitUntil([&] { return clipboard.string() == QStringLiteral("copied later"); }));
    EXPECT_EQ(bus.violations(), QStringList());
}

// The desktop starts the session without the clipboard (a remembered consent given without it,
// or a refusal): the clipboard road has no method, Kelto does not count as allowed to paste, and
// the road says why and what to do; the keyboard stays.
TEST_F(WaylandPortalTest, AClipboardTheDesktopWithholdsLeavesTheRoadWithoutAMethod)
{
    PrivatePortalBus bus{{QStringLiteral("--clipboard")}};
    ASSERT_TRUE(bus.ready());
    bus.control(QStringLiteral("WithholdClipboard"));
    WaylandServices services(context(bus.bus()));
    ASSERT_EQ(services.methods().clipboard, ClipboardMethod::remoteDesktopPortal);
    ASSERT_TRUE(waitUntil([&] { return services.methods().clipboard == ClipboardMethod::none; }));
    EXPECT_FALSE(services.isProcessTrusted(false));
    const RoadStatus road = services.inputMethods()->status(InputRoad::clipboard);
    EXPECT_FALSE(road.works);
    EXPECT_TRUE(road.reason.contains(QStringLiteral("without the clipboard"))) << qPrintable(road.reason);
    EXPECT_TRUE(road.steps.contains(QStringLiteral("remote-desktop-token"))) << qPrintable(road.steps);
    EXPECT_EQ(services.methods().paste, PasteMethod::remoteDesktopPortal);
    EXPECT_FALSE(services.pasteboard().items().has_value());
    EXPECT_EQ(bus.violations(), QStringList());
}

} // namespace
} // namespace kelto::test
