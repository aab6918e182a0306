/*
 * Checks which application receives dictated text, first as bare rules and then through an
 * injector. The first test drives a DictationTargetTracker over handles that are plain names, with
 * ownership and availability set by the test. The second moves applications to the front of a fake
 * workspace and reads the outcome from captureTarget. Activations must be recorded before the
 * capture that relies on them, because with Kelto itself in front the answer comes from the
 * remembered application.
 */
#include "FakeWorkspace.h"
#include "VirtualScheduler.h"

#include "delivery/DictationTargetTracker.h"
#include "delivery/TextInjector.h"
#include "platform/NullPlatformServices.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// The rules over a plain handle: a name, and the availability the test sets.
struct App {
    QString name;
    bool operator==(const App&) const = default;
};

// Both predicates capture this and look at the fields when they are called, so a step may make an
// application unavailable after recording it. A copied rig would carry predicates that still point
// at the original.
struct TrackerRig {
    QString own = "kelto";
    QStringList unavailable;
    DictationTargetTracker<App> tracker{[this](const App& a) { return a.name == own; },
                                        [this](const App& a) { return !unavailable.contains(a.name); }};
};

TEST(DictationTargetTracker, ChoosesTheLastExternalApplication)
{
    const App editor{"editor"}, own{"kelto"}, tray{"tray tool"}, browser{"browser"};
    struct Step {
        const char* what;
        std::function<void(TrackerRig&)> before;
        std::optional<App> frontmost;
        std::optional<App> expected;
        // What the tracker remembers once capture has run, since capture updates the memory too:
        // with the editor recorded and the browser in front, both become the browser.
        std::optional<App> recordAfter;
    };
    const std::vector<std::vector<Step>> scenarios = {
        {{"editor, then own settings window in front",
          [&](TrackerRig& r) {
              r.tracker.recordActivation(editor);
              r.tracker.recordActivation(own);
          },
          own, editor, editor}},
        {{"editor, then an accessory application in front",
          [&](TrackerRig& r) {
              r.unavailable << "tray tool";
              r.tracker.recordActivation(editor);
          },
          tray, std::nullopt, std::nullopt}},
        {{"editor quit, own application in front",
          [&](TrackerRig& r) {
              r.tracker.recordActivation(editor);
              r.unavailable << "editor";
          },
          own, std::nullopt, std::nullopt}},
        {{"another regular application in front wins", [&](TrackerRig& r) { r.tracker.recordActivation(editor); },
          browser, browser, browser}},
        {{"nothing in front, nothing recorded", [](TrackerRig&) {}, std::nullopt, std::nullopt, std::nullopt}},
        {{"nothing in front, editor recorded", [&](TrackerRig& r) { r.tracker.recordActivation(editor); }, std::nullopt,
          editor, editor}},
        {{"an unavailable activation forgets the earlier one",
          [&](TrackerRig& r) {
              r.unavailable << "tray tool";
              r.tracker.recordActivation(editor);
              r.tracker.recordActivation(tray);
          },
          own, std::nullopt, std::nullopt}},
    };
    for (const auto& scenario : scenarios) {
        for (const auto& step : scenario) {
            // A new rig for each step keeps one step's recordings and unavailable names out of the
            // next.
            TrackerRig rig;
            step.before(rig);
            EXPECT_EQ(rig.tracker.capture(step.frontmost), step.expected) << step.what;
            EXPECT_EQ(rig.tracker.lastExternalApplication, step.recordAfter) << step.what;
        }
    }
}

class InjectorTrackingTest : public ::testing::Test {
protected:
    VirtualScheduler clock;
    FakeWorkspace workspace;
};

TEST_F(InjectorTrackingTest, FollowsActivationsFromCreation)
{
    auto editor = FakeWorkspace::makeApp(100, "org.example.Editor");
    auto terminal = FakeWorkspace::makeApp(101, "org.example.Terminal");
    auto dock = FakeWorkspace::makeApp(102, "org.example.Dock", ActivationPolicy::accessory);
    auto noPid = std::make_shared<FakeApplication>(std::nullopt, QStringLiteral("xmessage"));
    // Set before the injector exists, because the first expectation wants the editor remembered
    // without any activation having been announced.
    workspace.frontmost = editor;
    {
        NullPasteKeystroke keystroke(QStringLiteral("not needed here"));
        NullAccessibilityTrust trust;
        TextInjector injector(clock, workspace, nullptr, keystroke, trust);
        EXPECT_EQ(injector.tracker().lastExternalApplication, RunningApplicationRef(editor));

        workspace.bringToFront(terminal);
        workspace.bringToFront(workspace.self);
        EXPECT_EQ(injector.captureTarget(), terminal);

        // A window without a process id is not this application; it can be a target.
        workspace.bringToFront(noPid);
        EXPECT_EQ(injector.captureTarget(), noPid);

        // An accessory in front gives no target at all; the capture does not fall back to the
        // terminal or the window used earlier.
        workspace.bringToFront(dock);
        EXPECT_EQ(injector.captureTarget(), nullptr);

        workspace.bringToFront(editor);
        workspace.bringToFront(workspace.self);
        // The editor is only remembered at this point, so its end has to be noticed at capture
        // time.
        editor->terminate();
        EXPECT_EQ(injector.captureTarget(), nullptr);
        EXPECT_EQ(workspace.observerCount(), 1);
    }
    EXPECT_EQ(workspace.observerCount(), 0) << "the registration ends with the injector";
}

} // namespace
} // namespace kelto::test
