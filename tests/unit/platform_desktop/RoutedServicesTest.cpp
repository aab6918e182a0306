// Services whose method is replaced while Kelto runs: what callers set up moves to the new
// method, and nothing stays behind on the old one.
#include "FakeInput.h"

#include "platform/NullPlatformServices.h"
#include "platform/desktop/RoutedServices.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

TEST(RoutedServicesTest, HotKeysAndHandlersMoveToTheNewRegistrar)
{
    auto first = std::make_shared<FakeHotKeyRegistrar>();
    RoutedHotKeyRegistrar routed(first);
    int presses = 0;
    const auto handler = routed.installEventHandler([&presses](std::optional<HotKeyIdentifier>) { ++presses; });
    ASSERT_EQ(handler.status, 0);
    const auto key = routed.registerHotKey(49, 256 | 512, HotKeyIdentifier{7, 1});
    ASSERT_EQ(key.status, 0);
    // A key that was registered and then let go must not come back after a switch.
    const auto dropped = routed.registerHotKey(2, 4096, HotKeyIdentifier{7, 2});
    routed.unregisterHotKey(dropped.handle);
    first->press(HotKeyIdentifier{7, 1});
    EXPECT_EQ(presses, 1);

    auto second = std::make_shared<FakeHotKeyRegistrar>();
    EXPECT_TRUE(routed.switchTo(second).isEmpty());
    EXPECT_TRUE(first->handlers.empty() && first->hotKeys.empty()) << "nothing stays on the old method";
    ASSERT_EQ(second->hotKeys.size(), 1u);
    EXPECT_EQ(second->hotKeys.begin()->second.keyCode, 49);
    EXPECT_EQ(second->hotKeys.begin()->second.modifierMask, 256u | 512u);
    EXPECT_EQ(second->hotKeys.begin()->second.identifier.id, 1u);
    second->press(HotKeyIdentifier{7, 1});
    EXPECT_EQ(presses, 2);

    // The caller's handles stay valid across the switch.
    routed.unregisterHotKey(key.handle);
    routed.removeEventHandler(handler.handle);
    EXPECT_TRUE(second->handlers.empty() && second->hotKeys.empty());

    // A new method that refuses the key says why; the caller's handle is kept for a later switch.
    const auto again = routed.registerHotKey(49, 256, HotKeyIdentifier{7, 1});
    ASSERT_EQ(again.status, 0);
    auto refusing = std::make_shared<FakeHotKeyRegistrar>();
    refusing->registerStatus = 10;
    EXPECT_EQ(routed.switchTo(refusing).size(), 1);
    auto third = std::make_shared<FakeHotKeyRegistrar>();
    routed.switchTo(third);
    EXPECT_EQ(third->hotKeys.size(), 1u);
    routed.unregisterHotKey(again.handle);
    EXPECT_TRUE(third->hotKeys.empty());
}

// What a switch reports, for the log: a refusal once, with its reason or the desktop's error, and
// nothing when the new method is the desktop's own shortcut, which takes no keys from Kelto.
TEST(RoutedServicesTest, ASwitchReportsRefusalsOnceAndNothingForTheDesktopsOwnShortcut)
{
    auto refusing = std::make_shared<FakeHotKeyRegistrar>();
    refusing->installStatus = 10;
    refusing->registerStatus = 10;
    const struct {
        const char* name;
        std::shared_ptr<HotKeyRegistrar> next;
        QStringList expected;
    } cases[] = {
        {"the desktop's own shortcut", std::make_shared<NullHotKeyRegistrar>(QString()), {}},
        {"a method that broke",
         std::make_shared<NullHotKeyRegistrar>(QStringLiteral("the session ended")),
         {QStringLiteral("the session ended")}},
        {"a refusal without a reason",
         refusing,
         {QStringLiteral("the desktop refused the keys (error 10): another program may hold them; choose other keys "
                         "in Settings")}},
    };
    for (const auto& c : cases) {
        RoutedHotKeyRegistrar routed(std::make_shared<FakeHotKeyRegistrar>());
        routed.installEventHandler([](std::optional<HotKeyIdentifier>) {});
        routed.registerHotKey(49, 256, HotKeyIdentifier{7, 1});
        routed.registerHotKey(2, 4096, HotKeyIdentifier{7, 2});
        EXPECT_EQ(routed.switchTo(c.next), c.expected) << c.name;
    }
}

TEST(RoutedServicesTest, MonitorsMoveToTheNewSourceOfKeyEvents)
{
    auto first = std::make_shared<FakeEventMonitors>();
    RoutedEventMonitors routed(first);
    QList<quint64> flags;
    QList<int> keys;
    const auto flagsMonitor = routed.addGlobalFlagsChangedMonitor([&flags](quint64 f) { flags << f; });
    routed.addGlobalKeyDownMonitor([&keys](const KeyDownEvent& e) { keys << e.keyCode; });
    routed.addLocalKeyDownMonitor([](const KeyDownEvent& e) { return e.keyCode == keycode::escape; });
    const auto localFlags = routed.addLocalFlagsChangedMonitor([](quint64) {});
    routed.removeMonitor(localFlags);
    EXPECT_EQ(first->monitorCount(), 3);

    auto second = std::make_shared<FakeEventMonitors>();
    routed.switchTo(second);
    EXPECT_EQ(first->monitorCount(), 0);
    EXPECT_EQ(second->monitorCount(), 3);
    second->flagsChanged(modifierflag::option);
    second->globalKeyDownEvent(keycode::escape);
    EXPECT_TRUE(second->localKeyDownEvent(keycode::escape)) << "a local monitor still consumes";
    EXPECT_FALSE(second->localKeyDownEvent(keycode::v));
    EXPECT_EQ(flags, QList<quint64>{modifierflag::option});
    EXPECT_EQ(keys, QList<int>{keycode::escape});
    routed.removeMonitor(flagsMonitor);
    EXPECT_EQ(second->monitorCount(), 2);
}

TEST(RoutedServicesTest, APasteOnABrokenMethodGoesToTheOneThatReplacesIt)
{
    auto broken = std::make_shared<FakePasteKeystroke>();
    auto next = std::make_shared<FakePasteKeystroke>();
    std::optional<QString> brokenBecause;
    QStringList reported;
    RoutedPasteKeystroke* self = nullptr;
    RoutedPasteKeystroke routed(
        broken, [&brokenBecause] { return brokenBecause; },
        [&](const QString& reason) {
            reported << reason;
            self->switchTo(next, [] { return std::optional<QString>(); });
        });
    self = &routed;

    routed.postPasteKeystroke({});
    EXPECT_EQ(broken->count, 1);
    EXPECT_TRUE(reported.isEmpty());

    brokenBecause = QStringLiteral("the compositor closed the connection");
    routed.postPasteKeystroke({});
    EXPECT_EQ(broken->count, 1) << "no keys into a broken method";
    EXPECT_EQ(next->count, 1);
    EXPECT_EQ(reported, QStringList{QStringLiteral("the compositor closed the connection")});
    routed.postPasteKeystroke({});
    EXPECT_EQ(next->count, 2);
    EXPECT_EQ(reported.size(), 1);
}

TEST(RoutedServicesTest, ABrokenPasteWithNothingToReplaceItIsReportedOnceAndStillTried)
{
    auto broken = std::make_shared<FakePasteKeystroke>();
    int reports = 0;
    RoutedPasteKeystroke routed(
        broken, [] { return std::optional<QString>(QStringLiteral("gone")); },
        [&reports](const QString&) { ++reports; });
    routed.postPasteKeystroke({});
    EXPECT_EQ(reports, 1) << "no endless loop when nothing takes over";
    EXPECT_EQ(broken->count, 1);
}

// A paste that fails and leaves its method failed goes once to the method that takes over; the
// paste fails when none takes over, when the next one fails too, or when the failed method still
// works (the failure was this paste's own: nothing is switched).
TEST(RoutedServicesTest, APasteThatBreaksItsMethodIsTriedOnceOnTheNextOne)
{
    struct Case {
        const char* name;
        bool breaksMethod;
        bool hasNext;
        QString nextFailure;
        int nextPastes;
        QString outcome; // empty: sent
    } cases[] = {
        {"the next method pastes", true, true, {}, 1, {}},
        {"the next method fails too", true, true, "no device", 1, "no device"},
        {"nothing takes over", true, false, {}, 0, "refused"},
        {"the method still works", false, true, {}, 0, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_shared<FakePasteKeystroke>();
        first->failure = QStringLiteral("refused");
        first->answerLater = true; // as the portal answers
        auto next = std::make_shared<FakePasteKeystroke>();
        next->failure = c.nextFailure;
        bool broken = false;
        first->onPaste = [&] { broken = c.breaksMethod; };
        QStringList reported;
        RoutedPasteKeystroke* self = nullptr;
        RoutedPasteKeystroke routed(
            first,
            [&broken]() -> std::optional<QString> {
                if (broken)
                    return QStringLiteral("refused");
                return std::nullopt;
            },
            [&](const QString& reason) {
                reported << reason;
                if (c.hasNext)
                    self->switchTo(next, {});
            });
        self = &routed;

        std::optional<PasteResult> result;
        routed.postPasteKeystroke([&result](const PasteResult& r) { result = r; });
        EXPECT_FALSE(result) << "the answer comes with the method's";
        // Only the router holds it now: switching must not end it in the middle of its answer.
        FakePasteKeystroke* answering = first.get();
        first.reset();
        answering->answer();

        ASSERT_TRUE(result);
        EXPECT_EQ(result->failure(), c.outcome);
        EXPECT_EQ(next->count, c.nextPastes);
        EXPECT_EQ(reported, c.breaksMethod ? QStringList{QStringLiteral("refused")} : QStringList());
    }
}

} // namespace
} // namespace kelto::test
