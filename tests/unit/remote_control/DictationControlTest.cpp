// The controller's commands and state as other programs see them: Start, Stop, Toggle and Cancel
// with their refusals, and the state values with their change signals.
#include "TestComposition.h"

#include "app/DictationControl.h"
#include "support/Messages.h"

#include <gtest/gtest.h>

// googletest finds PrintTo through the argument's namespace, so these overloads stand in the one
// QString lives in. The macros open it when Qt is built with a namespace and expand to nothing
// otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
QT_END_NAMESPACE

namespace kelto::test {
namespace {

using Outcome = DictationControl::Outcome;

// Runs a DictationControl against a launched app. A test gives a command, moves the recorder on by
// hand (becomeRecording, deliverLive, finish) and runs the clock. Between those steps nothing
// advances, which is how a case can hold a dictation at "Starting" or "Processing".
class DictationControlTest : public ::testing::Test, public TestComposition {
public: // the case tables arrange the fixture
    void SetUp() override
    {
        launch(&shell, services());
        // Calls made while launching are dropped, so that a test compares what its own command
        // caused.
        shell.calls.clear();
        control = std::make_unique<DictationControl>(app->controller(), &recorder);

        // The user types in the editor; then a terminal runs the command (it stays behind, as
        // the desktop's shortcut daemon does, so the editor is in front).
        workspace.bringToFront(editor);
    }
    void TearDown() override
    {
        // The control was built on app->controller(), so it has to go while that controller still
        // exists.
        control.reset();
        app.reset();
    }

    // Runs a command and returns its answer (which must come exactly once).
    Outcome run(void (DictationControl::*command)(DictationControl::Reply))
    {
        int replies = 0;
        Outcome outcome;
        (control.get()->*command)([&](const Outcome& o) {
            ++replies;
            outcome = o;
        });
        // Stands before runPending: a command has to answer during the call itself, and a reply
        // that came from posted work would still be counted as 0 here.
        EXPECT_EQ(replies, 1);
        clock.runPending();
        return outcome;
    }

    void startRecording()
    {
        // A failed ASSERT leaves this helper but not the test that called it, so after a refused
        // start the test would go on without a recording.
        ASSERT_TRUE(run(&DictationControl::start).done);
        recorder.becomeRecording();
        clock.runPending();
    }

    FakeDesktopShell& shell = fakeShell;
    std::unique_ptr<DictationControl> control;
};

// How far the dictation has come when the command arrives: starting is asked for but not yet
// recording, awaitingFinalText is stopped while the recorder has not delivered its finished text.
enum class State { idle, starting, recording, awaitingFinalText };

struct CommandCase {
    const char* name;
    State state;
    void (DictationControl::*command)(DictationControl::Reply);
    bool done;
    QString reason;
    // Recorder commands the command gave.
    QStringList recorderCalls;
    // Read with no further step from the recorder, so a start ends at "Starting" and a stop at
    // "Processing".
    QString statusAfter;
};

class CommandTable : public DictationControlTest, public ::testing::WithParamInterface<CommandCase> {};

// Reaches c.state by toggling, then gives the one command under test. StopRecordingStops, for
// example, toggles once, lets the recorder come up, forgets the "start" call and then expects
// exactly {"stop"} and "Processing".
TEST_P(CommandTable, AnswersAndActsAsTheShortcutDoes)
{
    const CommandCase& c = GetParam();
    if (c.state != State::idle) {
        ASSERT_TRUE(run(&DictationControl::toggle).done);
    }
    if (c.state == State::recording || c.state == State::awaitingFinalText)
        recorder.becomeRecording();
    if (c.state == State::awaitingFinalText) {
        ASSERT_TRUE(run(&DictationControl::toggle).done);
    }
    recorder.calls.clear();

    const Outcome outcome = run(c.command);
    EXPECT_EQ(outcome.done, c.done);
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(recorder.calls, c.recorderCalls);
    EXPECT_EQ(control->status(), c.statusAfter);
    EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.shown.join('\n').toStdString();
}

const QString kAlready = msg::remote::alreadyRunning;
const QString kNoDictation = msg::remote::nothingToStop;
const QString kNothingToCancel = msg::remote::nothingToCancel;

// The lambda at the end turns a row's name into the test's name, so names have to be unique and
// made of letters, digits and underscores. Toggle and Stop agree while a dictation is starting or
// recording; they part at idle, where Toggle starts and Stop is refused.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(
        CommandCase{"ToggleIdleStarts", State::idle, &DictationControl::toggle, true, {}, {"start"}, "Starting"},
        CommandCase{"ToggleStartingCancels", State::starting, &DictationControl::toggle, true, {}, {"cancel"}, "Idle"},
        CommandCase{
            "ToggleRecordingStops", State::recording, &DictationControl::toggle, true, {}, {"stop"}, "Processing"},
        CommandCase{"StartIdleStarts", State::idle, &DictationControl::start, true, {}, {"start"}, "Starting"},
        CommandCase{
            "StartStartingIsRefused", State::starting, &DictationControl::start, false, kAlready, {}, "Starting"},
        CommandCase{
            "StartRecordingIsRefused", State::recording, &DictationControl::start, false, kAlready, {}, "Recording"},
        // A new dictation while the previous text is on its way abandons it, as the shortcut does.
        CommandCase{"StartWhileProcessingStartsAnew",
                    State::awaitingFinalText,
                    &DictationControl::start,
                    true,
                    {},
                    {"start"},
                    "Starting"},
        CommandCase{"StopIdleIsRefused", State::idle, &DictationControl::stop, false, kNoDictation, {}, "Idle"},
        // Push-to-talk through the command line: a release before the microphone is up discards.
        CommandCase{"StopStartingCancels", State::starting, &DictationControl::stop, true, {}, {"cancel"}, "Idle"},
        CommandCase{"StopRecordingStops", State::recording, &DictationControl::stop, true, {}, {"stop"}, "Processing"},
        CommandCase{"StopWhileProcessingIsRefused",
                    State::awaitingFinalText,
                    &DictationControl::stop,
                    false,
                    kNoDictation,
                    {},
                    "Processing"},
        CommandCase{"CancelIdleIsRefused", State::idle, &DictationControl::cancel, false, kNothingToCancel, {}, "Idle"},
        CommandCase{
            "CancelRecordingCancels", State::recording, &DictationControl::cancel, true, {}, {"cancel"}, "Idle"},
        CommandCase{"CancelWhileProcessingDrops",
                    State::awaitingFinalText,
                    &DictationControl::cancel,
                    true,
                    {},
                    {"cancel"},
                    "Idle"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(DictationControlTest, StartAndStopPasteIntoTheApplicationInFrontAtStart)
{
    startRecording();
    // The user looks elsewhere while speaking: the text still goes where the dictation began.
    auto other = FakeWorkspace::makeApp(200, "org.example.Other");
    workspace.bringToFront(other);
    recorder.deliverLive("go forward", 10);
    EXPECT_EQ(control->transcript(), QStringLiteral("go forward"));

    ASSERT_TRUE(run(&DictationControl::stop).done);
    EXPECT_TRUE(control->isProcessing());
    recorder.finish("go forward ten meters");
    clock.runPending();
    clock.advance(1.0);
    EXPECT_EQ(pasted, QStringList{"go forward ten meters"});
    // The editor was in front at the start, although the other application is in front when the
    // text arrives. value(0) gives an empty string for an empty list, so a missing activation
    // fails the comparison instead of reading out of bounds.
    EXPECT_EQ(workspace.activations.value(0), QStringLiteral("org.example.Editor"));
    EXPECT_FALSE(control->isProcessing());
    EXPECT_EQ(control->status(), DictationControl::kIdle);
}

TEST_F(DictationControlTest, CancelDropsTheTextOnItsWay)
{
    startRecording();
    ASSERT_TRUE(run(&DictationControl::stop).done);
    ASSERT_TRUE(run(&DictationControl::cancel).done);
    // The recorder still delivers after the cancel. In the test above a paste arrives within one
    // second, so an empty list here means the text was dropped, not that it is late.
    recorder.finish("too late");
    clock.advance(1.0);
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(control->status(), DictationControl::kIdle);
}

TEST_F(DictationControlTest, RefusalsSayWhyAndAnswerBeforeTheAlertWaitsForTheUser)
{
    struct Case {
        const char* name;
        std::function<void(DictationControlTest&)> arrange;
        QString reason;
        QStringList alerts;
        QStringList shellCalls;
    };
    const QString chooseTarget = msg::dictation::noTargetChosenTitle + ": " + msg::dictation::noTargetChosen;
    const std::vector<Case> cases{
        {"nothing but Kelto was ever in front",
         [](DictationControlTest& t) {
             // A fresh delegate that has seen no other application.
             t.control.reset();
             // With app empty, the loop below launches a new one after bringToFront(nullptr), so
             // that app has never seen the editor in front.
             t.app.reset();
             t.workspace.bringToFront(nullptr);
         },
         chooseTarget,
         {msg::dictation::noTargetChosenTitle},
         {}},
        {"no input access",
         [](DictationControlTest& t) { t.trust.trusted = false; },
         msg::remote::notTrusted,
         {},
         {"accessibilityModal"}},
        {"the microphone fails at once",
         [](DictationControlTest& t) {
             t.recorder.startOutcome = FakeRecorder::StartOutcome::failAtOnce;
             t.recorder.failMessage = QStringLiteral("No microphone is connected.");
         },
         msg::dictation::couldNotStartTitle + ": No microphone is connected.",
         {msg::dictation::couldNotStartTitle},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // googletest calls SetUp once for the whole test, so the loop rebuilds the app for each
        // case. The fakes outlive it: what an earlier case set in them, such as failAtOnce or
        // trusted = false, is put back before the next launch.
        TearDown();
        alerts.shown.clear();
        shell.calls.clear();
        recorder.calls.clear();
        recorder.startOutcome = FakeRecorder::StartOutcome::prepare;
        trust.trusted = true;
        SetUp();
        shell.calls.clear();
        c.arrange(*this);
        // SetUp cannot be used here: it ends by bringing the editor to the front, which would undo
        // what the case arranged.
        if (!app) {
            AppServices services;
            services.recorder = &recorder;
            services.workspace = &workspace;
            services.alerts = &alerts;
            services.pillPanel = &panel;
            services.history = &history;
            services.accessibilityTrust = &trust;
            launch(&shell, services);
            shell.calls.clear();
            control = std::make_unique<DictationControl>(app->controller(), &recorder);
        }
        // Copied from answer while the alert is up, so it stays empty if the caller has not been
        // answered by then. Without an alert it is never set, hence the condition around its check
        // below.
        std::optional<Outcome> answeredBeforeAlert;
        std::optional<Outcome> answer;
        alerts.whileShown = [&] { answeredBeforeAlert = answer; };
        control->start([&](const Outcome& o) { answer = o; });
        clock.runPending();
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->done);
        EXPECT_EQ(answer->reason, c.reason);
        EXPECT_EQ(alerts.titles(), c.alerts);
        if (!c.alerts.isEmpty()) {
            EXPECT_TRUE(answeredBeforeAlert) << "the caller must not wait for the user to dismiss the alert";
        }
        EXPECT_EQ(shell.calls, c.shellCalls);
        EXPECT_EQ(control->status(), DictationControl::kIdle);
        // The callback refers to locals of this round of the loop, so it is taken out before they
        // end.
        alerts.whileShown = nullptr;
    }
}

TEST_F(DictationControlTest, EveryChangeOfStateIsSignalledOnce)
{
    QStringList statuses, recording, processing, transcripts;
    QObject::connect(control.get(), &DictationControl::statusChanged, [&](const QString& s) { statuses << s; });
    QObject::connect(control.get(), &DictationControl::recordingChanged,
                     [&](bool on) { recording << (on ? "on" : "off"); });
    QObject::connect(control.get(), &DictationControl::processingChanged,
                     [&](bool on) { processing << (on ? "on" : "off"); });
    QObject::connect(control.get(), &DictationControl::transcriptChanged, [&](const QString& t) { transcripts << t; });

    startRecording();
    recorder.deliverLive("go", 2);
    recorder.deliverLive("go forward", 10);
    // The hot key, not a remote command, ends it: the signals still follow.
    app->controller().toggleDictationSession();
    clock.runPending();
    recorder.finish("go forward");
    clock.advance(1.0);

    // The start gives "Starting", becomeRecording "Recording", the hot key's toggle "Processing",
    // and finish with the second that follows "Idle".
    EXPECT_EQ(statuses, (QStringList{"Starting", "Recording", "Processing", "Idle"}));
    EXPECT_EQ(recording, (QStringList{"on", "off"}));
    EXPECT_EQ(processing, (QStringList{"on", "off"}));
    // The final text equals the last live one and adds no third entry; neither does the return to
    // idle.
    EXPECT_EQ(transcripts, (QStringList{"go", "go forward"}));
}

TEST_F(DictationControlTest, PassingStatesWithinOneStepAreNotAnnounced)
{
    QStringList statuses;
    QObject::connect(control.get(), &DictationControl::statusChanged, [&](const QString& s) { statuses << s; });
    ASSERT_TRUE(run(&DictationControl::start).done);
    // The microphone comes up: "preparing" ends and "recording" begins in the same step.
    recorder.finish(QString()); // all flags down for a moment
    // No runPending comes between finish and becomeRecording, so both changes fall into one step
    // and the idle moment between them goes untold. Running the clock in between would make two
    // steps of it.
    recorder.becomeRecording();
    clock.runPending();
    EXPECT_EQ(statuses, (QStringList{"Starting", "Recording"}));
}

} // namespace
} // namespace kelto::test
