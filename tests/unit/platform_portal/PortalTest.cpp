// The desktop-portal roads against a stand-in portal (tests/helpers/fake_portal.cpp) on a
// private session bus of their own: the shortcut session feeding the real shortcut logic, the
// remote keyboard's paste keystroke with its remembered consent, refusals, and the probe.
#include "PrivatePortalBus.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalHotkeys.h"
#include "platform/portal/PortalProbe.h"
#include "platform/portal/PortalRegistry.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "shortcuts/HotkeyManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <ostream>

// Readable failure messages for the call logs.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kelto::test {
namespace {

using portal::PortalGlobalShortcuts;
using portal::PortalRemoteDesktop;

using PrivateBus = PrivatePortalBus;

unsigned fileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QString fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The shortcut logic as the application runs it, fed by the desktop's shortcut session.
class PortalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(privateBus.ready()) << "no private bus with the stand-in portal";
        QObject::connect(&manager, &HotkeyManager::toggleDictationHotkey,
                         [this] { events << QStringLiteral("toggle"); });
        QObject::connect(&manager, &HotkeyManager::quickDictatePressed, [this] { events << QStringLiteral("press"); });
        QObject::connect(&manager, &HotkeyManager::quickDictateReleased,
                         [this] { events << QStringLiteral("release"); });
        QObject::connect(&manager, &HotkeyManager::registrationFailed,
                         [this](const QString& message) { events << message; });
    }

    void send(const QString& signal, const QString& id) { privateBus.control(signal, {id}); }

    // Waits until the manager reported `count` events in all (the signals travel through the bus).
    QStringList eventsAfter(int count)
    {
        waitUntil([&] {
            clock.runPending();
            return events.size() >= count;
        });
        // Anything that should not have come would have travelled with what did.
        clock.runPending();
        return events;
    }

    PrivateBus privateBus{QStringList()};
    VirtualScheduler clock;
    PreferencesStore prefs;
    PortalGlobalShortcuts session{privateBus.bus()};
    portal::PortalHotkeys hotkeys{session, prefs, clock};
    HotkeyManager manager{prefs, clock, hotkeys, hotkeys};
    QStringList events;
};

TEST_F(PortalShortcutsTest, ToggleAndHoldArriveAsPressAndRelease)
{
    hotkeys.start();
    manager.startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return session.state() == PortalGlobalShortcuts::State::ready; }))
        << qPrintable(session.failureReason());
    // The list goes in both calls (desktops differ in which one they read); the hold key is a
    // chord, since desktops fire a lone modifier only at its release.
    EXPECT_EQ(
        privateBus.calls(),
        QStringList({"GlobalShortcuts.CreateSession toggle-dictation[SHIFT+LOGO+space] hold-to-talk[ALT+LOGO+d]",
                     "GlobalShortcuts.BindShortcuts toggle-dictation[SHIFT+LOGO+space] hold-to-talk[ALT+LOGO+d]"}));
    EXPECT_EQ(session.triggerDescriptions().value("toggle-dictation"), "SHIFT+LOGO+space");

    send("EmitActivated", "toggle-dictation");
    send("EmitDeactivated", "toggle-dictation");
    EXPECT_EQ(eventsAfter(1), QStringList({"toggle"}));

    send("EmitActivated", "hold-to-talk");
    EXPECT_EQ(eventsAfter(2), QStringList({"toggle", "press"}));
    // The desktop repeats activations while the key stays down; the hold begins once.
    send("EmitActivated", "hold-to-talk");
    send("EmitDeactivated", "hold-to-talk");
    send("EmitDeactivated", "hold-to-talk");
    EXPECT_EQ(eventsAfter(3), QStringList({"toggle", "press", "release"}));
    // A toggle while the hold key is down leaves the hold alone.
    send("EmitActivated", "hold-to-talk");
    send("EmitActivated", "toggle-dictation");
    send("EmitDeactivated", "hold-to-talk");
    EXPECT_EQ(eventsAfter(6), QStringList({"toggle", "press", "release", "press", "toggle", "release"}));
    EXPECT_EQ(privateBus.violations(), QStringList());
}

TEST_F(PortalShortcutsTest, ChoicesBecomeTheDesktopsPreferredTriggers)
{
    prefs.setString(prefkey::HotkeyMode, hotkeymode::rawValue(HotkeyMode::controlSpace));
    prefs.setString(prefkey::HoldHotkeyMode, hotkeymode::rawValue(HoldHotkeyMode::holdCommand));
    hotkeys.start();
    manager.startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return session.state() == PortalGlobalShortcuts::State::ready; }));

    // A new choice in Settings binds again with the new wish.
    prefs.setString(prefkey::HotkeyMode, hotkeymode::rawValue(HotkeyMode::cmdOptionSpace));
    prefs.setString(prefkey::HoldHotkeyMode, hotkeymode::rawValue(HoldHotkeyMode::disabled));
    manager.startMonitoring();
    ASSERT_TRUE(waitUntil([&] {
        return privateBus.callsStartingWith("GlobalShortcuts.BindShortcuts").size() == 2 &&
            session.state() == PortalGlobalShortcuts::State::ready;
    }));
    EXPECT_EQ(privateBus.callsStartingWith("GlobalShortcuts.BindShortcuts"),
              QStringList({"GlobalShortcuts.BindShortcuts toggle-dictation[CTRL+space] hold-to-talk[SHIFT+LOGO+d]",
                           "GlobalShortcuts.BindShortcuts toggle-dictation[ALT+LOGO+space]"}));

    send("EmitActivated", "toggle-dictation");
    EXPECT_EQ(eventsAfter(1), QStringList({"toggle"}));
    EXPECT_EQ(privateBus.violations(), QStringList());
}

TEST_F(PortalShortcutsTest, DoubleTapChoiceTogglesOncePerActivation)
{
    prefs.setString(prefkey::HotkeyMode, hotkeymode::rawValue(HotkeyMode::doubleTapControl));
    prefs.setString(prefkey::HoldHotkeyMode, hotkeymode::rawValue(HoldHotkeyMode::holdOption));
    hotkeys.start();
    manager.startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return session.state() == PortalGlobalShortcuts::State::ready; }));
    // The desktop cannot bind a double tap: no wish, the user picks the keys in its dialog.
    EXPECT_EQ(privateBus.callsStartingWith("GlobalShortcuts.BindShortcuts"),
              QStringList({"GlobalShortcuts.BindShortcuts toggle-dictation[] hold-to-talk[ALT+LOGO+d]"}));

    send("EmitActivated", "toggle-dictation");
    EXPECT_EQ(eventsAfter(1), QStringList({"toggle"}));
    // Much later, and again while the hold key is down.
    clock.advance(5.0);
    send("EmitActivated", "hold-to-talk");
    send("EmitActivated", "toggle-dictation");
    send("EmitDeactivated", "hold-to-talk");
    EXPECT_EQ(eventsAfter(4), QStringList({"toggle", "press", "toggle", "release"}));
}

// Desktops repeat Activated while the keys stay down (KDE about 25 a second, GNOME every 30 ms):
// a toggle shortcut held for 1.5 s is one toggle, and the next press after the release another.
TEST_F(PortalShortcutsTest, AHeldToggleShortcutTogglesOnce)
{
    hotkeys.start();
    manager.startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return session.state() == PortalGlobalShortcuts::State::ready; }));
    for (int press = 1; press <= 2; ++press) {
        send("EmitActivated", "toggle-dictation");
        clock.advance(0.6);
        for (int repeat = 0; repeat < 12; ++repeat) {
            send("EmitActivated", "toggle-dictation");
            clock.advance(0.04);
        }
        // Kelto's loop stalled for 2 s on a busy machine while the repeats queued up.
        clock.advance(2.0);
        send("EmitActivated", "toggle-dictation");
        send("EmitDeactivated", "toggle-dictation");
        EXPECT_EQ(eventsAfter(press), QStringList(press, QStringLiteral("toggle")));
    }
    // A portal that lost a release: a press long after the last activation is a new one.
    send("EmitActivated", "toggle-dictation");
    EXPECT_EQ(eventsAfter(3), QStringList(3, QStringLiteral("toggle")));
    clock.advance(5.0);
    send("EmitActivated", "toggle-dictation");
    EXPECT_EQ(eventsAfter(4), QStringList(4, QStringLiteral("toggle")));
    EXPECT_EQ(privateBus.violations(), QStringList());
}

// Portals as they were measured on real desktops.
class MeasuredPortalTest : public ::testing::Test {
protected:
    VirtualScheduler clock;
    PreferencesStore prefs;
};

// KDE Plasma 5.27 binds only the list CreateSession names, answers BindShortcuts with no
// shortcuts, and sends timestamp 0.
TEST_F(MeasuredPortalTest, Kde527BindsTheCreateSessionListAndSendsTimestampZero)
{
    PrivateBus bus{{QStringLiteral("--shortcuts-like=kde5")}};
    ASSERT_TRUE(bus.ready());
    PortalGlobalShortcuts session{bus.bus()};
    portal::PortalHotkeys hotkeys{session, prefs, clock};
    HotkeyManager manager{prefs, clock, hotkeys, hotkeys};
    QStringList events;
    QObject::connect(&manager, &HotkeyManager::toggleDictationHotkey, [&] { events << QStringLiteral("toggle"); });
    QObject::connect(&manager, &HotkeyManager::quickDictatePressed, [&] { events << QStringLiteral("press"); });
    QObject::connect(&manager, &HotkeyManager::quickDictateReleased, [&] { events << QStringLiteral("release"); });
    hotkeys.start();
    manager.startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return session.state() == PortalGlobalShortcuts::State::ready; }))
        << qPrintable(session.failureReason());

    for (const char* signal : {"EmitActivated", "EmitActivated", "EmitDeactivated"})
        bus.control(QString::fromLatin1(signal), {QStringLiteral("toggle-dictation")});
    for (const char* signal : {"EmitActivated", "EmitActivated", "EmitDeactivated"})
        bus.control(QString::fromLatin1(signal), {QStringLiteral("hold-to-talk")});
    ASSERT_TRUE(waitUntil([&] {
        clock.runPending();
        return events.size() >= 3;
    }));
    clock.runPending();
    EXPECT_EQ(events, QStringList({"toggle", "press", "release"}));
    EXPECT_EQ(bus.violations(), QStringList());
}

// KDE keeps the keys of each shortcut owner, named after the session's token: Kelto started again
// in the same session (another process, another bus name) still gets its shortcut.
TEST_F(MeasuredPortalTest, Kde527KeepsTheShortcutsAcrossRestarts)
{
    PrivateBus bus{{QStringLiteral("--shortcuts-like=kde5")}};
    ASSERT_TRUE(bus.ready());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        // A connection of its own, as a new process would have.
        const QString name = QStringLiteral("kelto-start-%1").arg(start);
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), name);
        int toggles = 0;
        {
            PortalGlobalShortcuts session{connection};
            QObject::connect(&session, &PortalGlobalShortcuts::activated, [&](const QString&) { ++toggles; });
            session.bind({{"toggle-dictation", "Start or stop dictation", "SHIFT+LOGO+space"}});
            ASSERT_TRUE(waitUntil([&] { return session.state() == PortalGlobalShortcuts::State::ready; }));
            bus.control("EmitActivated", {QStringLiteral("toggle-dictation")});
            EXPECT_TRUE(waitUntil([&] { return toggles == 1; }));
        }
        QDBusConnection::disconnectFromBus(name);
    }
    EXPECT_EQ(bus.callsStartingWith("kglobalaccel"), QStringList());
    EXPECT_EQ(bus.violations(), QStringList());
}

// GNOME 48 discards the shortcuts of a caller without an application id, and answers 2 to a bind
// that worked, with the shortcuts filled in.
TEST_F(MeasuredPortalTest, Gnome48BindAnsweredTwoWithShortcutsIsSuccess)
{
    struct Case {
        const char* name;
        bool registers;
        PortalGlobalShortcuts::State state;
    } cases[] = {
        {"registered", true, PortalGlobalShortcuts::State::ready},
        {"no app id", false, PortalGlobalShortcuts::State::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus{{QStringLiteral("--shortcuts-like=gnome48"), QStringLiteral("--registry")}};
        ASSERT_TRUE(bus.ready());
        if (c.registers) {
            const portal::RegistrationResult registered =
                portal::registerApplication(bus.bus(), QStringLiteral("org.kelto.Kelto"), kEventDeadlineMs);
            EXPECT_EQ(registered.outcome, portal::RegistrationResult::Outcome::registered)
                << qPrintable(registered.error);
        }
        PortalGlobalShortcuts session{bus.bus()};
        session.bind({{"toggle-dictation", "Start or stop dictation", "CTRL+ALT+space"}});
        ASSERT_TRUE(waitUntil([&] {
            return session.state() == PortalGlobalShortcuts::State::ready ||
                session.state() == PortalGlobalShortcuts::State::failed;
        }));
        EXPECT_EQ(session.state(), c.state) << qPrintable(session.failureReason());
        if (c.state == PortalGlobalShortcuts::State::ready) {
            EXPECT_EQ(session.triggerDescriptions().value("toggle-dictation"), "CTRL+ALT+space");
        }
        EXPECT_EQ(bus.violations(), QStringList());
    }
}

TEST(PortalRegistry, RegistersWhereOfferedAndToleratesOlderPortals)
{
    struct Case {
        const char* name;
        QStringList arguments;
        portal::RegistrationResult::Outcome outcome;
    } cases[] = {
        {"portal 1.19 and later", {QStringLiteral("--registry")}, portal::RegistrationResult::Outcome::registered},
        {"older portal", {}, portal::RegistrationResult::Outcome::notOffered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus{c.arguments};
        ASSERT_TRUE(bus.ready());
        EXPECT_EQ(portal::registerApplication(bus.bus(), QStringLiteral("org.kelto.Kelto"), kEventDeadlineMs).outcome,
                  c.outcome);
        EXPECT_EQ(bus.calls(),
                  c.outcome == portal::RegistrationResult::Outcome::registered
                      ? QStringList({"Registry.Register org.kelto.Kelto"})
                      : QStringList());
    }
}

TEST_F(PortalShortcutsTest, RefusedBindingIsReportedAndLeavesNoHotKeys)
{
    struct Case {
        uint response;
        const char* says;
    } cases[] = {{1, "declined"}, {2, "could not bind"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        privateBus.control("SetResponse", {QStringLiteral("BindShortcuts"), c.response});
        PortalGlobalShortcuts refused{privateBus.bus()};
        portal::PortalHotkeys refusedKeys{refused, prefs, clock};
        refusedKeys.start();
        ASSERT_TRUE(waitUntil([&] { return refused.state() == PortalGlobalShortcuts::State::failed; }));
        EXPECT_TRUE(refused.failureReason().contains(c.says)) << qPrintable(refused.failureReason());
        const auto handler = refusedKeys.installEventHandler([](std::optional<HotKeyIdentifier>) {});
        EXPECT_EQ(handler.status, HotKeyRegistrar::kUnavailableStatus);
        EXPECT_EQ(handler.reason, refused.failureReason());
    }
    EXPECT_EQ(privateBus.violations(), QStringList());
}

class PortalRemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { tokenPath = makeTempDir("portal-token") + "/Kelto/remote-desktop-token"; }

    std::unique_ptr<PortalRemoteDesktop> started(PrivateBus& bus)
    {
        auto remote = std::make_unique<PortalRemoteDesktop>(
            bus.bus(), tokenPath, [this] { return terminal; }, &clock);
        remote->start();
        waitForAnswer(*remote);
        return remote;
    }

    static bool waitForAnswer(PortalRemoteDesktop& remote)
    {
        return waitUntil([&] { return remote.state() != PortalRemoteDesktop::State::starting; });
    }

    QStringList keysAfter(PrivateBus& bus, int count)
    {
        QStringList keys;
        waitUntil([&] {
            keys = bus.callsStartingWith("RemoteDesktop.NotifyKeyboard");
            return keys.size() >= count;
        });
        return keys;
    }

    QString tokenPath;
    bool terminal = false;
    VirtualScheduler clock;
};

// Keys go out one at a time, each once the portal has answered the one before (the real portal
// handles calls on threads of their own and passes on keys in flight together in any order; the
// stand-in answers late and counts a key sent early as a violation). A paste asked for while
// another's keys are still out follows it.
TEST_F(PortalRemoteDesktopTest, PastesCtrlVAndCtrlShiftVIntoTerminals)
{
    PrivateBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    auto remote = started(bus);
    ASSERT_EQ(remote->state(), PortalRemoteDesktop::State::ready) << qPrintable(remote->failureReason());

    // Once started, a lone Shift makes the new keyboard the seat's (mutter loses its first key).
    QList<std::pair<bool, PasteResult>> results;
    remote->postPasteKeystroke([&results](const PasteResult& r) { results.append({false, r}); });
    terminal = true;
    remote->postPasteKeystroke([&results](const PasteResult& r) { results.append({true, r}); });
    EXPECT_TRUE(results.isEmpty()) << "sent once the desktop has taken the keys";
    ASSERT_TRUE(waitUntil([&] { return results.size() == 2; }));
    EXPECT_FALSE(results[0].first) << "the first paste is answered first";
    EXPECT_TRUE(results[0].second.wasSent()) << results[0].second.failure().toStdString();
    EXPECT_TRUE(results[1].second.wasSent()) << results[1].second.failure().toStdString();
    EXPECT_EQ(
        keysAfter(bus, 12),
        QStringList({"RemoteDesktop.NotifyKeyboardKeysym 0xffe1 1", "RemoteDesktop.NotifyKeyboardKeysym 0xffe1 0",
                     "RemoteDesktop.NotifyKeyboardKeysym 0xffe3 1", "RemoteDesktop.NotifyKeyboardKeysym 0x76 1",
                     "RemoteDesktop.NotifyKeyboardKeysym 0x76 0", "RemoteDesktop.NotifyKeyboardKeysym 0xffe3 0",
                     "RemoteDesktop.NotifyKeyboardKeysym 0xffe3 1", "RemoteDesktop.NotifyKeyboardKeysym 0xffe1 1",
                     "RemoteDesktop.NotifyKeyboardKeysym 0x76 1", "RemoteDesktop.NotifyKeyboardKeysym 0x76 0",
                     "RemoteDesktop.NotifyKeyboardKeysym 0xffe1 0", "RemoteDesktop.NotifyKeyboardKeysym 0xffe3 0"}));
    EXPECT_EQ(bus.violations(), QStringList());
}

TEST_F(PortalRemoteDesktopTest, ConsentIsAskedOnceAndRestoredWithTheKeptToken)
{
    PrivateBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    auto first = started(bus);
    ASSERT_EQ(first->state(), PortalRemoteDesktop::State::ready) << qPrintable(first->failureReason());
    EXPECT_EQ(bus.control("ConsentPrompts").toUInt(), 1u);
    const QString firstToken = fileText(tokenPath).trimmed();
    EXPECT_TRUE(firstToken.startsWith("token-1-")) << qPrintable(firstToken);
    EXPECT_EQ(fileMode(tokenPath), 0600u);
    first.reset();

    // The next start of Kelto: the kept token restores the permission without a prompt, and the
    // new token the portal hands out replaces the spent one.
    auto second = started(bus);
    ASSERT_EQ(second->state(), PortalRemoteDesktop::State::ready);
    EXPECT_EQ(bus.control("ConsentPrompts").toUInt(), 1u);
    EXPECT_TRUE(fileText(tokenPath).trimmed().startsWith("token-2-"));
    EXPECT_EQ(fileMode(tokenPath), 0600u);
    second.reset();
    auto third = started(bus);
    EXPECT_EQ(bus.control("ConsentPrompts").toUInt(), 1u);

    EXPECT_EQ(bus.callsStartingWith("RemoteDesktop.SelectDevices"),
              QStringList({"RemoteDesktop.SelectDevices types=1 persist_mode=2",
                           "RemoteDesktop.SelectDevices types=1 persist_mode=2 restore_token=issued#1",
                           "RemoteDesktop.SelectDevices types=1 persist_mode=2 restore_token=issued#2"}));
    EXPECT_EQ(bus.violations(), QStringList());
}

TEST_F(PortalRemoteDesktopTest, PortalWithoutPersistenceGetsNoPersistOptions)
{
    PrivateBus bus{{"--remote-desktop-version=1"}};
    ASSERT_TRUE(bus.ready());
    auto remote = started(bus);
    ASSERT_EQ(remote->state(), PortalRemoteDesktop::State::ready);
    EXPECT_EQ(bus.callsStartingWith("RemoteDesktop.SelectDevices"),
              QStringList({"RemoteDesktop.SelectDevices types=1"}));
    EXPECT_FALSE(QFile::exists(tokenPath));
    EXPECT_EQ(bus.violations(), QStringList());
}

TEST_F(PortalRemoteDesktopTest, RefusedOrEndedSessionSaysWhyAndSendsNoKeys)
{
    using State = PortalRemoteDesktop::State;
    struct Case {
        const char* method;
        uint response;
        State state; // the user's "no" is no broken keyboard
        const char* says;
    } cases[] = {
        {"Start", 1, State::declined, "You declined"},
        {"SelectDevices", 1, State::declined, "You declined"},
        {"Start", 2, State::failed, "could not give Kelto"},
        {"SelectDevices", 2, State::failed, "could not give Kelto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.response));
        PrivateBus bus{QStringList()};
        ASSERT_TRUE(bus.ready());
        bus.control("SetResponse", {QString::fromLatin1(c.method), c.response});
        auto remote = started(bus);
        ASSERT_EQ(remote->state(), c.state);
        EXPECT_TRUE(remote->failureReason().contains(c.says)) << qPrintable(remote->failureReason());
        std::optional<PasteResult> result;
        remote->postPasteKeystroke([&result](const PasteResult& r) { result = r; });
        ASSERT_TRUE(result) << "a paste without a session fails at once";
        EXPECT_EQ(result->failure(), remote->failureReason());
        EXPECT_FALSE(QFile::exists(tokenPath));
        // The failed session was closed, and no key went out.
        EXPECT_TRUE(waitUntil([&] { return !bus.callsStartingWith("RemoteDesktop.Session.Close").isEmpty(); }));
        EXPECT_EQ(bus.callsStartingWith("RemoteDesktop.Notify"), QStringList());
        EXPECT_EQ(bus.violations(), QStringList());
    }

    // The desktop ends a running session (the user revoked it).
    PrivateBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    auto remote = started(bus);
    ASSERT_EQ(remote->state(), PortalRemoteDesktop::State::ready);
    const qsizetype keysBefore = keysAfter(bus, 2).size();
    bus.control("CloseSessions");
    ASSERT_TRUE(waitUntil([&] { return remote->state() == PortalRemoteDesktop::State::failed; }));
    EXPECT_TRUE(remote->failureReason().contains("ended"));
    std::optional<PasteResult> result;
    remote->postPasteKeystroke([&result](const PasteResult& r) { result = r; });
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->failure().contains("ended")) << result->failure().toStdString();
    EXPECT_EQ(bus.callsStartingWith("RemoteDesktop.Notify").size(), keysBefore);
}

// The desktop's consent dialog left open: Kelto stops waiting after a bound, ends the request (the
// dialog goes with it) and says so; a paste meanwhile fails with the words, and an answer that
// comes after is not taken for the new request. Asked again, the desktop shows its dialog again.
TEST_F(PortalRemoteDesktopTest, AConsentLeftOpenOrDeclinedIsAskedForAgainOnRequest)
{
    using State = PortalRemoteDesktop::State;
    for (const uint firstAnswer : {99u, 1u}) {
        SCOPED_TRACE(firstAnswer == 99 ? "left open" : "declined");
        PrivateBus bus{{"--remote-desktop-version=1"}};
        ASSERT_TRUE(bus.ready());
        bus.control("SetResponse", {QStringLiteral("Start"), firstAnswer});
        PortalRemoteDesktop remote(
            bus.bus(), tokenPath, [] { return false; }, &clock);
        remote.start();
        if (firstAnswer == 99) {
            ASSERT_TRUE(waitUntil([&] { return bus.control("ConsentPrompts").toUInt() == 1u; }));
            EXPECT_EQ(remote.state(), State::starting);
            EXPECT_TRUE(remote.pendingReason().contains("waiting for your answer"))
                << qPrintable(remote.pendingReason());
            std::optional<PasteResult> early;
            remote.postPasteKeystroke([&early](const PasteResult& r) { early = r; });
            ASSERT_TRUE(early);
            EXPECT_FALSE(early->wasSent());
            clock.advance(PortalRemoteDesktop::kConsentWaitSeconds - 1);
            EXPECT_EQ(remote.state(), State::starting);
            clock.advance(1);
            EXPECT_EQ(remote.state(), State::declined);
            EXPECT_TRUE(remote.failureReason().contains("Nobody answered")) << qPrintable(remote.failureReason());
            // The request is closed, which takes the desktop's dialog away.
            EXPECT_TRUE(waitUntil([&] { return !bus.callsStartingWith("Request.Close").isEmpty(); }));
        } else {
            ASSERT_TRUE(waitForAnswer(remote));
            EXPECT_EQ(remote.state(), State::declined);
        }
        EXPECT_TRUE(remote.pendingReason().isEmpty());
        EXPECT_TRUE(remote.failureReason().contains("Check Again")) << qPrintable(remote.failureReason());
        EXPECT_TRUE(waitUntil([&] { return !bus.callsStartingWith("RemoteDesktop.Session.Close").isEmpty(); }));
        // A later wait of the old request's clock changes nothing.
        clock.advance(PortalRemoteDesktop::kConsentWaitSeconds);
        EXPECT_EQ(remote.state(), State::declined);

        bus.control("SetResponse", {QStringLiteral("Start"), 0u});
        remote.start();
        ASSERT_TRUE(waitForAnswer(remote));
        EXPECT_EQ(remote.state(), State::ready) << qPrintable(remote.failureReason());
        EXPECT_EQ(bus.control("ConsentPrompts").toUInt(), 2u);
        std::optional<PasteResult> pasted;
        remote.postPasteKeystroke([&pasted](const PasteResult& r) { pasted = r; });
        ASSERT_TRUE(waitUntil([&] { return pasted.has_value(); }));
        EXPECT_TRUE(pasted->wasSent()) << pasted->failure().toStdString();
        // Ready: the consent's clock is stopped.
        clock.advance(PortalRemoteDesktop::kConsentWaitSeconds);
        EXPECT_EQ(remote.state(), State::ready);
        EXPECT_EQ(bus.violations(), QStringList());
    }
}

// GNOME ends the session of a start the user declined, and its Closed may come before the answer:
// that is no broken keyboard, the answer (or Kelto's wait for it) says what happened.
TEST_F(PortalRemoteDesktopTest, ASessionEndedBeforeItsAnswerWaitsForTheAnswer)
{
    using State = PortalRemoteDesktop::State;
    PrivateBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    bus.control("SetResponse", {QStringLiteral("Start"), 99u});
    PortalRemoteDesktop remote(
        bus.bus(), tokenPath, [] { return false; }, &clock);
    remote.start();
    ASSERT_TRUE(waitUntil([&] { return bus.control("ConsentPrompts").toUInt() == 1u; }));
    bus.control("CloseSessions");
    // The Closed signal went out before the answer to this call: it is queued here once it returns.
    bus.control("Calls");
    QCoreApplication::processEvents();
    EXPECT_EQ(remote.state(), State::starting) << qPrintable(remote.failureReason());
    clock.advance(PortalRemoteDesktop::kConsentWaitSeconds);
    EXPECT_EQ(remote.state(), State::declined);
    EXPECT_EQ(bus.violations(), QStringList());
}

// A running session whose keys the desktop refuses: the paste fails with the desktop's words,
// and the session counts as failed, so that the next method can take over.
TEST_F(PortalRemoteDesktopTest, RefusedKeysFailThePaste)
{
    PrivateBus bus{QStringList()};
    ASSERT_TRUE(bus.ready());
    auto remote = started(bus);
    ASSERT_EQ(remote->state(), PortalRemoteDesktop::State::ready) << qPrintable(remote->failureReason());
    // The lone Shift after the start has reached the desktop; the paste's keys are refused.
    keysAfter(bus, 2);
    bus.control("SetResponse", {QStringLiteral("NotifyKeyboardKeysym"), 1u});

    QList<PasteResult> results;
    remote->postPasteKeystroke([&results](const PasteResult& r) { results << r; });
    ASSERT_TRUE(waitUntil([&] { return !results.isEmpty(); }));
    // One answer, after the desktop answered every key.
    EXPECT_EQ(bus.callsStartingWith("RemoteDesktop.NotifyKeyboardKeysym refused").size(), 4);
    ASSERT_EQ(results.size(), 1);
    EXPECT_FALSE(results[0].wasSent());
    EXPECT_TRUE(results[0].failure().contains("refused a key")) << results[0].failure().toStdString();
    EXPECT_TRUE(results[0].failure().contains("not allowed")) << results[0].failure().toStdString();
    EXPECT_EQ(remote->state(), PortalRemoteDesktop::State::failed);
    EXPECT_EQ(remote->failureReason(), results[0].failure());
}

TEST(PortalProbe, ReportsEachInterfaceAndItsVersion)
{
    struct Case {
        const char* name;
        QStringList arguments;
        bool withPortal;
        bool shortcuts;
        bool remote;
        uint remoteVersion;
        bool remembers;
        const char* reason;
    } cases[] = {
        {"both", {}, true, true, true, 2, true, ""},
        {"old remote desktop", {"--remote-desktop-version=1"}, true, true, true, 1, false, ""},
        {"no shortcuts", {"--no-global-shortcuts"}, true, false, true, 2, true, "offers no global shortcuts"},
        {"no remote desktop", {"--no-remote-desktop"}, true, true, false, 0, false, "offers no remote keyboard"},
        {"no portal", {}, false, false, false, 0, false, "does not answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus{c.arguments, c.withPortal};
        ASSERT_TRUE(bus.ready(c.withPortal));
        const portal::PortalProbeResult probe = portal::probeDesktopPortal(bus.bus());
        EXPECT_EQ(probe.globalShortcuts.usable, c.shortcuts);
        EXPECT_EQ(probe.globalShortcuts.version, c.shortcuts ? 1u : 0u);
        EXPECT_EQ(probe.remoteDesktop.usable, c.remote);
        EXPECT_EQ(probe.remoteDesktop.version, c.remoteVersion);
        EXPECT_EQ(probe.remoteDesktopRemembersConsent, c.remembers);
        const QString reasons = probe.globalShortcuts.reason + probe.remoteDesktop.reason;
        EXPECT_TRUE(reasons.contains(c.reason)) << qPrintable(reasons);
        for (const auto* status : {&probe.globalShortcuts, &probe.remoteDesktop})
            EXPECT_EQ(status->steps.isEmpty(), status->usable) << qPrintable(status->steps);
    }
}

TEST(PortalMissing, SessionsFailWithAReason)
{
    PrivateBus bus{QStringList(), false};
    ASSERT_TRUE(bus.ready(false));
    PortalGlobalShortcuts shortcuts{bus.bus()};
    shortcuts.bind({{"toggle-dictation", "Start or stop dictation", "CTRL+space"}});
    PortalRemoteDesktop remote{bus.bus(), makeTempDir("portal-missing") + "/token", [] { return false; }};
    remote.start();
    ASSERT_TRUE(waitUntil([&] {
        return shortcuts.state() == PortalGlobalShortcuts::State::failed &&
            remote.state() == PortalRemoteDesktop::State::failed;
    }));
    EXPECT_TRUE(shortcuts.failureReason().contains("refused")) << qPrintable(shortcuts.failureReason());
    EXPECT_TRUE(remote.failureReason().contains("portal is not running")) << qPrintable(remote.failureReason());
}

} // namespace
} // namespace kelto::test
