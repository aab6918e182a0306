/*
 * Checks the stored names and conflict rules of the hotkey modes, then drives HotkeyManager with a
 * fake registrar, fake event monitors and a virtual clock. Simulated key presses and modifier
 * changes enter through the fakes, are queued on the clock and reach the manager when the queue
 * runs. Its signals are written as words into one list, so a test can compare both their number
 * and their order. Modes are read from the preferences when monitoring starts, so a test sets them
 * first and then calls startMonitoring().
 */
#include "FakeInput.h"
#include "VirtualScheduler.h"

#include "platform/NullPlatformServices.h"
#include "shortcuts/HotkeyManager.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelto::test {
namespace {

using hotkeymode::rawValue;

TEST(HotkeyModes, RawValuesAreStoredExactly)
{
    // These strings are what preferences hold, so changing one makes existing settings
    // unrecognised. The order matters as well, because the list is compared with allCases() as a
    // whole.
    const QStringList toggles = {"Shift + Cmd + Space",
                                 "Option + Space",
                                 "Cmd + Option + Space",
                                 "Control + Space",
                                 QString::fromUtf8("Press Control (\u2303) Twice"),
                                 QString::fromUtf8("Press Option (\u2325) Twice"),
                                 QString::fromUtf8("Press Command (\u2318) Twice"),
                                 QString::fromUtf8("Press Shift (\u21E7) Twice"),
                                 "Press Fn / Globe Twice"};
    QStringList actual;
    for (HotkeyMode mode : hotkeymode::allCases()) {
        actual << rawValue(mode);
        // Each name must lead back to its own mode, which also rules out two modes sharing a name.
        EXPECT_EQ(hotkeymode::fromRawValue(rawValue(mode)), mode);
        EXPECT_EQ(hotkeymode::isDoubleTap(mode), rawValue(mode).contains("Twice"));
    }
    EXPECT_EQ(actual, toggles);

    const QStringList holds = {QString::fromUtf8("Hold Option (\u2325) to Dictate"),
                               QString::fromUtf8("Hold Control (\u2303) to Dictate"), "Hold Fn / Globe to Dictate",
                               QString::fromUtf8("Hold Command (\u2318) to Dictate"), "Disabled"};
    QStringList actualHolds;
    for (HoldHotkeyMode mode : hotkeymode::allHoldCases()) {
        actualHolds << rawValue(mode);
        EXPECT_EQ(hotkeymode::holdFromRawValue(rawValue(mode)), mode);
    }
    EXPECT_EQ(actualHolds, holds);

    // The masks are sums of single bits: 2304 is Option's 2048 plus 256, and 768 is that same 256
    // plus 512.
    EXPECT_EQ(hotkeymode::modifierMask(HotkeyMode::shiftCmdSpace), 768u);
    EXPECT_EQ(hotkeymode::modifierMask(HotkeyMode::optionSpace), 2048u);
    EXPECT_EQ(hotkeymode::modifierMask(HotkeyMode::cmdOptionSpace), 2304u);
    EXPECT_EQ(hotkeymode::modifierMask(HotkeyMode::controlSpace), 4096u);
    // A double tap has no chord of its own; here it gives the mask of the default chord.
    EXPECT_EQ(hotkeymode::modifierMask(HotkeyMode::doubleTapShift), 768u);

    // Unknown or missing values fall back.
    EXPECT_EQ(hotkeymode::fromStored(std::nullopt), HotkeyMode::shiftCmdSpace);
    // Matching is exact. This text lacks the symbol in parentheses and so counts as unknown.
    EXPECT_EQ(hotkeymode::fromStored(QString("Press Option Twice")), HotkeyMode::shiftCmdSpace);
    EXPECT_EQ(hotkeymode::holdFromStored(std::nullopt), HoldHotkeyMode::holdOption);
    // The stored word is "Disabled" with a capital. In lower case it is unknown and gives the
    // default hold mode, not a disabled one.
    EXPECT_EQ(hotkeymode::holdFromStored(QString("disabled")), HoldHotkeyMode::holdOption);
}

TEST(HotkeyModes, ConflictDisablesHoldOnlyForTheSameModifierTappedTwice)
{
    // Chords that merely contain the hold modifier do not conflict, and a double tap of Shift
    // cannot, because no hold mode uses Shift.
    struct Case {
        HotkeyMode toggle;
        HoldHotkeyMode hold;
        bool disabled;
    } cases[] = {
        {HotkeyMode::doubleTapControl, HoldHotkeyMode::holdControl, true},
        {HotkeyMode::doubleTapOption, HoldHotkeyMode::holdOption, true},
        {HotkeyMode::doubleTapCommand, HoldHotkeyMode::holdCommand, true},
        {HotkeyMode::doubleTapFn, HoldHotkeyMode::holdFn, true},
        {HotkeyMode::doubleTapOption, HoldHotkeyMode::holdControl, false},
        {HotkeyMode::doubleTapShift, HoldHotkeyMode::holdOption, false},
        {HotkeyMode::optionSpace, HoldHotkeyMode::holdOption, false},
        {HotkeyMode::cmdOptionSpace, HoldHotkeyMode::holdCommand, false},
        {HotkeyMode::controlSpace, HoldHotkeyMode::holdControl, false},
    };
    for (const auto& c : cases) {
        const auto resolved = hotkeymode::resolveConflict(c.toggle, c.hold);
        EXPECT_EQ(resolved, c.disabled ? HoldHotkeyMode::disabled : c.hold) << rawValue(c.toggle).toStdString();
    }
}

class HotkeyManagerTest : public ::testing::Test {
protected:
    // Listening begins before monitoring does, so failures reported from within startMonitoring()
    // are caught.
    void SetUp() override { listen(manager, events); }
    // The source is also the context object, so the connections end with it. The list is captured
    // by reference and must stay alive as long as signals can arrive.
    static void listen(HotkeyManager& source, QStringList& heard)
    {
        QObject::connect(&source, &HotkeyManager::toggleDictationHotkey, &source, [&heard] { heard << "toggle"; });
        QObject::connect(&source, &HotkeyManager::quickDictatePressed, &source, [&heard] { heard << "press"; });
        QObject::connect(&source, &HotkeyManager::quickDictateReleased, &source, [&heard] { heard << "release"; });
        // Failure texts go into the same list as the key events, so an unexpected failure breaks
        // an otherwise matching comparison.
        QObject::connect(&source, &HotkeyManager::registrationFailed, &source,
                         [&heard](const QString& message) { heard << message; });
    }
    // Changes the preferences only; the manager takes them up at its next startMonitoring().
    void setModes(HotkeyMode toggle, HoldHotkeyMode hold)
    {
        prefs.setString(prefkey::HotkeyMode, rawValue(toggle));
        prefs.setString(prefkey::HoldHotkeyMode, rawValue(hold));
    }
    // Reports the complete modifier state, not a change: 0 means that no modifier is down. The
    // monitors only queue the event, so the queue is run at once to deliver it. `local` selects
    // the local monitor instead of the global one.
    void flags(quint64 f, bool local = false)
    {
        monitors.flagsChanged(f, local);
        clock.runPending();
    }
    // One press and release of `flag`, the release `afterPrevious` seconds after the last event.
    void tap(quint64 flag, double afterPrevious)
    {
        // Time moves only here. Press and release share one instant, so the argument is also the
        // distance between two releases.
        clock.advance(afterPrevious);
        flags(flag);
        flags(0);
    }

    VirtualScheduler clock;
    PreferencesStore prefs;
    FakeHotKeyRegistrar registrar;
    FakeEventMonitors monitors;
    // Built from the four members above, so it must be declared after them. It is also destroyed
    // before them, which matters because its destructor takes its monitors and handler out of the
    // fakes.
    HotkeyManager manager{prefs, clock, registrar, monitors};
    QStringList events;
};

TEST_F(HotkeyManagerTest, DefaultsRegisterShiftCommandSpaceAndHoldOption)
{
    // No mode has been stored, so both come from the fallback values.
    manager.startMonitoring();
    ASSERT_EQ(registrar.hotKeys.size(), 1u);
    const auto& reg = registrar.hotKeys.begin()->second;
    EXPECT_EQ(reg.keyCode, 49);
    EXPECT_EQ(reg.modifierMask, 768u);
    EXPECT_EQ(reg.identifier.signature, 0x4B4C544Fu);
    EXPECT_EQ(reg.identifier.id, 1u);

    // Device-dependent low bits do not matter.
    flags(modifierflag::option | 0x20);
    // This value has no Option bit, so it ends the hold just as 0 would.
    flags(0x100);
    EXPECT_EQ(events, (QStringList{"press", "release"}));
}

TEST_F(HotkeyManagerTest, HotKeyPressTogglesOnTheMainThread)
{
    manager.startMonitoring();
    registrar.press(HotKeyIdentifier{0x4B4C544F, 1});
    EXPECT_TRUE(events.isEmpty()) << "delivered through the main queue";
    clock.runPending();
    EXPECT_EQ(events, QStringList{"toggle"});

    // An event with another id, or with none that could be read, is not this manager's hot key and
    // is ignored.
    registrar.press(HotKeyIdentifier{0x4B4C544F, 2});
    registrar.press(std::nullopt);
    clock.runPending();
    EXPECT_EQ(events, QStringList{"toggle"});
}

TEST_F(HotkeyManagerTest, DoubleTapTiming)
{
    setModes(HotkeyMode::doubleTapControl, HoldHotkeyMode::disabled);
    // The limit of 0.38 s is exclusive: 0.379 counts and 0.38 does not. A completed pair uses up
    // both taps, so a third quick tap starts a new pair and a fourth completes it.
    struct Case {
        const char* name;
        QList<double> gaps; // seconds between the releases of successive taps
        int toggles;
    } cases[] = {
        {"0.3 s apart", {0.3}, 1},
        {"0.4 s apart", {0.4}, 0},
        {"0.4 then 0.3: the second release is the new reference", {0.4, 0.3}, 1},
        {"three quick taps toggle once", {0.1, 0.1}, 1},
        {"four quick taps toggle twice", {0.1, 0.1, 0.1}, 2},
        {"just under the limit", {0.379}, 1},
        {"at the limit", {0.38}, 0},
    };
    for (const auto& c : cases) {
        // Starting again for each case also clears what the previous one left, such as the
        // unpaired third tap.
        manager.startMonitoring();
        events.clear();
        clock.advance(10); // far from any earlier tap
        tap(modifierflag::control, 0);
        for (double gap : c.gaps)
            tap(modifierflag::control, gap);
        EXPECT_EQ(events.count("toggle"), c.toggles) << c.name;
    }
}

TEST_F(HotkeyManagerTest, OtherModifiersBetweenTapsNeitherCancelNorComplete)
{
    setModes(HotkeyMode::doubleTapShift, HoldHotkeyMode::holdOption);
    manager.startMonitoring();
    tap(modifierflag::shift, 0);
    clock.advance(0.1);
    flags(modifierflag::control);
    flags(0);
    // The Shift releases are 0.2 s apart, within the limit, although Control was pressed and
    // released between them.
    tap(modifierflag::shift, 0.1);
    EXPECT_EQ(events, QStringList{"toggle"});

    // Side by side: the Option hold works too, and Shift held with it still taps.
    events.clear();
    flags(modifierflag::option);
    // The helper ends with no modifier down, so Option is released inside this call and the next
    // flags(0) adds nothing. A single Shift tap a second after the last is no pair, hence no
    // "toggle".
    tap(modifierflag::shift | modifierflag::option, 1.0);
    flags(0);
    EXPECT_EQ(events, (QStringList{"press", "release"}));
}

TEST_F(HotkeyManagerTest, HoldKeyReportsOnePressAndOneRelease)
{
    manager.startMonitoring();
    flags(modifierflag::option);
    // The hold lasts as long as the Option bit is set; modifiers added or removed beside it do not
    // count.
    flags(modifierflag::option | modifierflag::shift);
    // The same hold continues when the event arrives through the local monitor.
    flags(modifierflag::option | modifierflag::shift | modifierflag::command, true);
    flags(modifierflag::option);
    flags(0);
    // Repeated releases, as X11 tools send them, change nothing.
    flags(0);
    flags(0, true);
    flags(modifierflag::shift);
    EXPECT_EQ(events, (QStringList{"press", "release"}));
    EXPECT_FALSE(manager.isCurrentlyHoldingQuickKey());
}

TEST_F(HotkeyManagerTest, DoubleTapOfTheHoldModifierDisablesHolding)
{
    setModes(HotkeyMode::doubleTapOption, HoldHotkeyMode::holdOption);
    manager.startMonitoring();
    // Double taps are recognised from modifier changes alone, so no system hot key is registered.
    EXPECT_TRUE(registrar.hotKeys.empty());
    tap(modifierflag::option, 0);
    tap(modifierflag::option, 0.2);
    // Without the conflict rule, each of the two taps would also report a press and a release.
    EXPECT_EQ(events, QStringList{"toggle"});
    // The conflict is resolved for the running manager only. The user's choice stays stored and
    // applies again once the toggle mode no longer clashes.
    EXPECT_EQ(prefs.stringValue(prefkey::HoldHotkeyMode), rawValue(HoldHotkeyMode::holdOption));
}

TEST_F(HotkeyManagerTest, ChordContainingTheHoldModifierKeepsHolding)
{
    setModes(HotkeyMode::optionSpace, HoldHotkeyMode::holdOption);
    manager.startMonitoring();
    ASSERT_EQ(registrar.hotKeys.size(), 1u);
    EXPECT_EQ(registrar.hotKeys.begin()->second.modifierMask, 2048u);
    flags(modifierflag::option);
    // Option is already down for the chord, so the hold has begun; the hot key neither ends nor
    // repeats it.
    registrar.press(HotKeyIdentifier{0x4B4C544F, 1});
    clock.runPending();
    flags(0);
    EXPECT_EQ(events, (QStringList{"press", "toggle", "release"}));
}

TEST_F(HotkeyManagerTest, RepeatedStartLeavesOneOfEach)
{
    manager.startMonitoring();
    manager.startMonitoring();
    // A second start must first undo the first one, or one key press would be handled twice.
    EXPECT_EQ(registrar.hotKeys.size(), 1u);
    EXPECT_EQ(registrar.handlers.size(), 1u);
    // One global and one local monitor are needed, and a restart must not add to either.
    EXPECT_EQ(monitors.globalFlags.size(), 1u);
    EXPECT_EQ(monitors.localFlags.size(), 1u);
    flags(modifierflag::option);
    EXPECT_EQ(events, QStringList{"press"});

    // A restart clears the hold state; modes are re-read.
    setModes(HotkeyMode::doubleTapCommand, HoldHotkeyMode::disabled);
    manager.startMonitoring();
    // Option was still down from the step above, and no release was sent, so the restart itself
    // has to reset this.
    EXPECT_FALSE(manager.isCurrentlyHoldingQuickKey());
    EXPECT_TRUE(registrar.hotKeys.empty());
    // In double-tap mode there is no hot key to listen for, so the handler is gone too.
    EXPECT_TRUE(registrar.handlers.empty());

    manager.stopMonitoring();
    EXPECT_EQ(monitors.monitorCount(), 0);
}

TEST_F(HotkeyManagerTest, KeysStillQueuedWhenTheManagerGoesAreDropped)
{
    QStringList heard;
    // A separate manager on the heap can be destroyed in mid-test. The fixture's own manager is
    // never started here.
    auto doomed = std::make_unique<HotkeyManager>(prefs, clock, registrar, monitors);
    listen(*doomed, heard);
    doomed->startMonitoring();
    registrar.press(HotKeyIdentifier{0x4B4C544F, 1});
    // Calls the monitors directly, because flags() would run the queue and deliver the event
    // before the manager is gone.
    monitors.flagsChanged(modifierflag::option);
    doomed.reset();
    EXPECT_EQ(monitors.monitorCount(), 0);
    EXPECT_TRUE(registrar.handlers.empty());
    // One hot key press plus one modifier change make 2. Both callbacks run, but must notice that
    // their manager no longer exists.
    EXPECT_EQ(clock.runPending(), 2) << "the queued events still come due";
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(HotkeyManagerTest, RegistrationFailuresAreReported)
{
    // If the handler cannot be installed, a hot key would have no receiver, so registration is not
    // attempted.
    registrar.installStatus = -9870;
    manager.startMonitoring();
    EXPECT_EQ(events, QStringList{msg::shortcuts::handlerNotInstalled(-9870)});
    EXPECT_TRUE(registrar.hotKeys.empty());
    // The two are the global and the local modifier monitor, which do not depend on the hot key
    // handler.
    EXPECT_EQ(monitors.monitorCount(), 2) << "hold monitoring still starts";

    events.clear();
    registrar.installStatus = 0;
    // Now installation succeeds and registration fails, which gives a different message carrying
    // its own status.
    registrar.registerStatus = 10;
    manager.startMonitoring();
    EXPECT_EQ(events, QStringList{msg::shortcuts::reserved(10)});
    EXPECT_EQ(registrar.handlers.size(), 1u) << "the handler stays until monitoring stops";
    manager.stopMonitoring();
    EXPECT_TRUE(registrar.handlers.empty());

    // With nobody listening, failures are silent.
    QObject::disconnect(&manager, &HotkeyManager::registrationFailed, nullptr, nullptr);
    events.clear();
    // registerStatus is still 10, so the registration fails again, this time without a listener.
    manager.startMonitoring();
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(HotkeyManagerTest, NoPlatformServicesIsHarmlessAndSaysWhy)
{
    // These locals hide the fixture's fakes of the same names within this test.
    NullHotKeyRegistrar registrar(QStringLiteral("there is no graphical session"));
    NullEventMonitors monitors(QStringLiteral("there is no graphical session"));
    HotkeyManager bare(prefs, clock, registrar, monitors);
    QStringList errors;
    listen(bare, errors);
    bare.startMonitoring();
    // Registrar and monitors both carry the reason, but it is reported once.
    EXPECT_EQ(errors, QStringList{msg::shortcuts::unavailable("there is no graphical session")});
    // No monitor will deliver events here, so the handler is called directly with the modes as
    // arguments. The hold state must still follow, and stopping in the middle of a hold must work.
    bare.handleFlagsChanged(modifierflag::option, HotkeyMode::shiftCmdSpace, HoldHotkeyMode::holdOption);
    EXPECT_TRUE(bare.isCurrentlyHoldingQuickKey());
    bare.stopMonitoring();
}

} // namespace
} // namespace kelto::test
