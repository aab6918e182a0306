#include "TestComposition.h"

#include "shortcuts/HotkeyManager.h"
#include "support/Messages.h"
#include "text/CustomWordsStore.h"

#include <gtest/gtest.h>

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
QT_END_NAMESPACE

namespace kelto::test {
namespace {

const QString kChooseTarget = msg::dictation::noTargetChosenTitle + '|' + msg::dictation::noTargetChosen;
const QString kNoTarget = msg::dictation::targetGoneTitle + '|' + msg::dictation::targetGone;
const QString kCouldNotStart = msg::dictation::couldNotStartTitle + '|';

const QRectF kNormalFrame(400, 440, 480, 260); // centred, 60 above the bottom of a 1280 x 760 frame
const QRectF kQuickFrame(580, 650, 120, 50);

class ControllerTest : public ::testing::Test, protected TestComposition {
protected:
    void SetUp() override
    {
        launch(&shell, allServices());
        shell.calls.clear();
        // The user worked in the editor, then clicked this application's tray icon.
        workspace.bringToFront(editor);
        workspace.bringToFront(workspace.self);
    }

    // Every service a fake; the polisher upper-cases and notes what it was given.
    AppServices allServices()
    {
        AppServices services = TestComposition::services();
        services.polisher = [this](const QString& text) {
            polished << text;
            return polish ? polish(text) : text.toUpper();
        };
        return services;
    }

    // The toggle shortcut, through the registered hot key.
    void toggle()
    {
        registrar.press(HotkeyManager::kHotKeyIdentifier);
        clock.runPending();
    }
    void holdKey(bool down)
    {
        monitors.flagsChanged(down ? modifierflag::option : 0);
        clock.runPending();
    }
    // Toggle, microphone up, some live text.
    void startRecordingDictation()
    {
        toggle();
        recorder.becomeRecording();
        recorder.deliverLive("live words", 10);
    }
    QStringList historyTexts() const
    {
        QStringList t;
        for (const auto& item : history.items())
            t << item.text;
        return t;
    }

    FakeDesktopShell& shell = fakeShell;
    std::function<QString(const QString&)> polish;
    QStringList polished;
};

TEST_F(ControllerTest, ALineBreakSaidAtTheEndIsPasted)
{
    toggle();
    recorder.becomeRecording();
    toggle();
    recorder.finish(" dear Anna,\n\nthanks \n");
    clock.runPending();
    // The polisher gets the words; the line breaks at the ends come back around its result.
    EXPECT_EQ(polished, QStringList{"dear Anna,\n\nthanks"});
    clock.advance(1);
    EXPECT_EQ(pasted, QStringList{"DEAR ANNA,\n\nTHANKS\n"});
    // The history keeps entries trimmed, as ever.
    EXPECT_EQ(history.items().first().text, QStringLiteral("DEAR ANNA,\n\nTHANKS"));
}

TEST_F(ControllerTest, OneToggleDictationFromShortcutToPaste)
{
    // Spoken commands off: then every line break at the ends is trimmed, as the recogniser's.
    prefs.setBool(prefkey::SpokenFormattingCommands, false);
    app->appState().setNotificationMessage("old banner");
    app->appState().setText("old text");
    toggle();

    ASSERT_TRUE(app->controller().activeDictationSessionID());
    EXPECT_EQ(app->controller().activeSessionTargetApp(), editor) << "own application in front: the last external one";
    EXPECT_EQ(app->appState().text(), QString());
    EXPECT_EQ(app->appState().cursorPosition(), std::nullopt);
    EXPECT_EQ(app->appState().notificationMessage(), QString());
    EXPECT_EQ(panel.frame, kNormalFrame);
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(recorder.calls, QStringList{"start"});
    EXPECT_TRUE(recorder.isPreparingToRecord());

    // Live text is shown only while recording.
    recorder.deliverLive("too early", 3);
    EXPECT_EQ(app->appState().text(), QString());
    recorder.becomeRecording();
    recorder.deliverLive("hello wor", 5);
    EXPECT_EQ(app->appState().text(), QStringLiteral("hello wor"));
    EXPECT_EQ(app->appState().cursorPosition(), 5);

    toggle();
    EXPECT_EQ(recorder.calls, (QStringList{"start", "stop"}));
    EXPECT_FALSE(panel.visible);

    recorder.finish("  hello world \n");
    EXPECT_TRUE(app->controller().hasProcessingTask());
    clock.runPending();
    EXPECT_EQ(polished, QStringList{"hello world"});
    EXPECT_EQ(app->appState().text(), QStringLiteral("HELLO WORLD"));
    EXPECT_EQ(historyTexts(), QStringList{"HELLO WORLD"});
    EXPECT_FALSE(app->controller().hasProcessingTask());
    EXPECT_EQ(workspace.activations, QStringList{"org.example.Editor"});

    clock.advance(0.2);
    EXPECT_EQ(pasted, QStringList{"HELLO WORLD"});
    // The dictation's identity stays until the next start or cancel.
    EXPECT_TRUE(app->controller().activeDictationSessionID());
    EXPECT_EQ(app->controller().activeSessionTargetApp(), editor);
    EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(ControllerTest, ThePillOpensOnTheTargetWindowsScreen)
{
    // The second screen's visible frame, to the right of the first.
    panel.chosenScreen = QRectF(1280, 0, 1920, 1040);
    editor->frame = QRect(1500, 100, 800, 600);
    toggle();
    ASSERT_EQ(panel.screenChoices.size(), 1);
    EXPECT_EQ(panel.screenChoices[0], QRect(1500, 100, 800, 600));
    // Sized on the chosen screen before it is shown.
    EXPECT_EQ(panel.frame, QRectF(1280 + 960 - 240, 1040 - 60 - 260, 480, 260));
    EXPECT_EQ(panel.shows, 1);
    toggle(); // cancelled while starting

    // The held key chooses too; a target whose window is unknown leaves it to the pointer.
    editor->frame.reset();
    panel.chosenScreen = QRectF(0, 0, 1280, 760);
    holdKey(true);
    ASSERT_EQ(panel.screenChoices.size(), 2);
    EXPECT_EQ(panel.screenChoices[1], std::nullopt);
    EXPECT_EQ(panel.frame, kQuickFrame);
}

TEST_F(ControllerTest, ToggleWhileStartingCancels)
{
    toggle();
    toggle();
    EXPECT_EQ(recorder.calls, (QStringList{"start", "cancel"}));
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(recorder.isPreparingToRecord());
}

TEST_F(ControllerTest, StartRefusals)
{
    // Not trusted: the onboarding window, nothing recorded.
    trust.trusted = false;
    toggle();
    holdKey(true);
    holdKey(false);
    EXPECT_EQ(shell.calls, (QStringList{"accessibilityModal", "accessibilityModal"}));
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_FALSE(app->appState().isQuickMode());

    // Only this application ever active: no target.
    trust.trusted = true;
    app.reset();
    FakeWorkspace lonely;
    lonely.frontmost = lonely.self;
    AppServices services = allServices();
    services.workspace = &lonely;
    app = std::make_unique<AppDelegate>(prefs, clock, &shell, std::move(services));
    app->appState().setIsQuickMode(true);
    app->controller().toggleDictationSession();
    app->controller().handleQuickDictatePress();
    EXPECT_EQ(alerts.shown, (QStringList{kChooseTarget, kChooseTarget}));
    EXPECT_FALSE(app->appState().isQuickMode());
    EXPECT_FALSE(app->controller().activeDictationSessionID());
    EXPECT_EQ(recorder.calls, QStringList{"reset"});
    EXPECT_FALSE(panel.visible);
    app.reset(); // it observes `lonely`
}

TEST_F(ControllerTest, RecorderThatCannotStartHidesThePill)
{
    recorder.startOutcome = FakeRecorder::StartOutcome::failAtOnce;
    recorder.failMessage = "The sound server (PulseAudio or PipeWire) cannot be reached.";
    holdKey(true);
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(app->appState().isQuickMode());
    EXPECT_EQ(alerts.shown, QStringList{kCouldNotStart + recorder.failMessage});

    // A failure later on does the same.
    recorder.startOutcome = FakeRecorder::StartOutcome::prepare;
    alerts.shown.clear();
    startRecordingDictation();
    recorder.fail("The microphone stopped.");
    EXPECT_FALSE(panel.visible);
    EXPECT_EQ(alerts.shown, QStringList{kCouldNotStart + "The microphone stopped."});
}

TEST_F(ControllerTest, PushToTalkReleasedBeforeRecordingDiscards)
{
    holdKey(true);
    EXPECT_TRUE(app->appState().isQuickMode());
    EXPECT_EQ(panel.frame, kQuickFrame);
    EXPECT_EQ(recorder.calls, (QStringList{"reset", "start"}));
    holdKey(false);
    EXPECT_EQ(recorder.calls, (QStringList{"reset", "start", "cancel"}));
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(app->appState().isQuickMode());
    clock.advance(2.0);
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.items().isEmpty());
}

TEST_F(ControllerTest, PushToTalkGracePeriod)
{
    holdKey(true);
    recorder.becomeRecording();
    holdKey(false);
    EXPECT_TRUE(app->controller().hasQuickDictateGraceTask());

    // Pressed again within 0.5 s: the same dictation goes on.
    clock.advance(0.4);
    const auto id = app->controller().activeDictationSessionID();
    holdKey(true);
    EXPECT_FALSE(app->controller().hasQuickDictateGraceTask());
    EXPECT_EQ(app->controller().activeDictationSessionID(), id);
    clock.advance(1.0);
    EXPECT_TRUE(recorder.isRecording());

    holdKey(false);
    clock.advance(0.49);
    EXPECT_TRUE(recorder.isRecording());
    clock.advance(0.02);
    EXPECT_EQ(recorder.calls, (QStringList{"reset", "start", "stop"}));
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(app->appState().isQuickMode());
    EXPECT_FALSE(app->controller().hotkeyManager()->isCurrentlyHoldingQuickKey());

    recorder.finish("quick phrase");
    clock.advance(1.0);
    EXPECT_EQ(pasted, QStringList{"QUICK PHRASE"});
}

TEST_F(ControllerTest, HoldingTheKeyTurnsAToggleDictationQuick)
{
    startRecordingDictation();
    EXPECT_EQ(panel.frame, kNormalFrame);
    holdKey(true);
    EXPECT_TRUE(app->appState().isQuickMode());
    EXPECT_EQ(panel.frame, kQuickFrame);
    EXPECT_EQ(recorder.calls, QStringList{"start"}) << "no new start, no reset";
    EXPECT_EQ(app->appState().text(), QStringLiteral("live words"));
    holdKey(false);
    clock.advance(0.5);
    EXPECT_EQ(recorder.calls, (QStringList{"start", "stop"}));

    // Release without quick mode does nothing; a toggle during the grace period ends it.
    recorder.finish("");
    app->controller().handleQuickDictateRelease();
    EXPECT_FALSE(app->controller().hasQuickDictateGraceTask());
}

TEST_F(ControllerTest, ToggleDuringGraceCancelsTheGraceAndStops)
{
    holdKey(true);
    recorder.becomeRecording();
    holdKey(false);
    toggle();
    EXPECT_FALSE(app->controller().hasQuickDictateGraceTask());
    EXPECT_EQ(recorder.calls, (QStringList{"reset", "start", "stop"}));
    clock.advance(1.0);
    EXPECT_EQ(recorder.calls.count("stop"), 1);
}

TEST_F(ControllerTest, EscapeKey)
{
    // Idle: the event goes on to the focused window untouched.
    EXPECT_FALSE(monitors.localKeyDownEvent(53));
    monitors.globalKeyDownEvent(53);
    clock.runPending();
    EXPECT_TRUE(recorder.calls.isEmpty());

    startRecordingDictation();
    EXPECT_FALSE(monitors.localKeyDownEvent(36)) << "other keys pass";
    EXPECT_TRUE(monitors.localKeyDownEvent(53));
    EXPECT_EQ(recorder.calls, (QStringList{"start", "cancel"}));
    EXPECT_FALSE(app->controller().activeDictationSessionID());
    EXPECT_FALSE(panel.visible);

    // In another application it is only observed; the cancel follows on the main thread.
    startRecordingDictation();
    monitors.globalKeyDownEvent(53);
    EXPECT_TRUE(recorder.isRecording());
    clock.runPending();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(app->controller().activeDictationSessionID());
}

TEST_F(ControllerTest, EscapeWhileTheFinalTextIsOnItsWayDropsIt)
{
    startRecordingDictation();
    toggle();
    ASSERT_TRUE(recorder.isFlushingFinalResult());
    EXPECT_TRUE(monitors.localKeyDownEvent(53));
    EXPECT_FALSE(app->controller().activeDictationSessionID());
    EXPECT_EQ(app->controller().activeSessionTargetApp(), nullptr);

    recorder.finish("late text"); // a late delivery all the same
    clock.advance(1.0);
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_EQ(app->appState().text(), QString());
    // Once the final text came, Escape belongs to the focused window again.
    EXPECT_FALSE(monitors.localKeyDownEvent(53));
}

TEST_F(ControllerTest, NewDictationWhileProcessingAbandonsThePrevious)
{
    startRecordingDictation();
    toggle();
    recorder.finish("first dictation");
    ASSERT_TRUE(app->controller().hasProcessingTask());
    toggle(); // before the processing task ran
    clock.advance(1.0);
    EXPECT_TRUE(polished.isEmpty());
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_FALSE(app->controller().hasProcessingTask());
    EXPECT_EQ(recorder.calls, (QStringList{"start", "stop", "start"}));
}

TEST_F(ControllerTest, ResultOfASupersededDictationIsDropped)
{
    startRecordingDictation();
    toggle();
    // The dictation is cancelled while its text is being polished.
    polish = [this](const QString& text) {
        app->controller().handleCancelAndClose();
        return text;
    };
    recorder.finish("first dictation");
    clock.advance(1.0);
    EXPECT_EQ(polished, QStringList{"first dictation"});
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(app->appState().text(), QString());

    // A newer dictation began while the older text was polished.
    polish = [this](const QString& text) {
        app->appState().setIsQuickMode(false);
        app->controller().startRealtimeDictation();
        return text;
    };
    startRecordingDictation();
    toggle();
    recorder.finish("second dictation");
    clock.advance(1.0);
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.items().isEmpty());
}

TEST_F(ControllerTest, ResultIsDroppedWhenADictationAskedForDuringPolishFindsNoTarget)
{
    startRecordingDictation();
    toggle();
    // While the text is polished a new dictation is asked for, but the editor has quit: the new
    // one cannot start, and the older text is abandoned all the same.
    polish = [this](const QString& text) {
        editor->terminate();
        app->controller().startRealtimeDictation();
        return text;
    };
    recorder.finish("first dictation");
    clock.advance(1.0);
    EXPECT_EQ(polished, QStringList{"first dictation"});
    EXPECT_TRUE(alerts.shown.contains(kChooseTarget));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_FALSE(app->controller().hasProcessingTask());
}

TEST_F(ControllerTest, EmptyResults)
{
    startRecordingDictation();
    toggle();
    app->appState().setText("shown");
    recorder.finish(" \n\t");
    EXPECT_FALSE(app->controller().hasProcessingTask());
    clock.advance(1.0);
    EXPECT_TRUE(polished.isEmpty());
    EXPECT_EQ(app->appState().text(), QStringLiteral("shown"));

    // Empty after polishing (only filler sounds): nothing pasted, nothing recorded.
    polish = [](const QString&) { return QString(); };
    startRecordingDictation();
    toggle();
    recorder.finish("um uh");
    clock.advance(1.0);
    EXPECT_EQ(app->appState().text(), QString());
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_FALSE(app->controller().hasProcessingTask());
}

TEST_F(ControllerTest, PasteButton)
{
    // Recording: stop; the final text is pasted when it comes.
    startRecordingDictation();
    app->controller().handlePasteAndClose();
    EXPECT_EQ(recorder.calls, (QStringList{"start", "stop"}));
    EXPECT_FALSE(panel.visible);
    recorder.finish("spoken");
    clock.advance(1.0);
    EXPECT_EQ(pasted, QStringList{"SPOKEN"});

    // Starting: cancel.
    recorder.calls.clear();
    toggle();
    app->controller().handlePasteAndClose();
    EXPECT_EQ(recorder.calls, (QStringList{"start", "cancel"}));

    // Recorder idle with the pill open: the text as shown, with the user's edits, is pasted.
    pasted.clear();
    startRecordingDictation();
    recorder.finish(""); // the recorder ended on its own, with nothing
    ASSERT_TRUE(panel.visible);
    app->appState().setText("  edited in the pill ");
    app->controller().handlePasteAndClose();
    EXPECT_FALSE(panel.visible);
    clock.advance(1.0);
    EXPECT_EQ(pasted, QStringList{"EDITED IN THE PILL"});
    EXPECT_EQ(workspace.activations.last(), QStringLiteral("org.example.Editor"));

    // Without a dictation it only hides the pill.
    app->controller().handleCancelAndClose();
    panel.visible = true;
    app->appState().setText("orphan");
    app->controller().handlePasteAndClose();
    clock.advance(1.0);
    EXPECT_FALSE(panel.visible);
    EXPECT_EQ(pasted.size(), 1);
}

TEST_F(ControllerTest, TargetGoneWhenTheTextIsReady)
{
    toggle();
    const QUuid id = *app->controller().activeDictationSessionID();
    app->controller().processAndInjectText("text for nobody", id, nullptr);
    clock.advance(1.0);
    EXPECT_EQ(alerts.shown, QStringList{kNoTarget});
    EXPECT_EQ(app->appState().text(), QStringLiteral("TEXT FOR NOBODY"));
    EXPECT_FALSE(app->controller().hasProcessingTask());
    EXPECT_TRUE(pasted.isEmpty());
}

// A paste that fails after the pill has closed: the words stay on the clipboard and in the
// history, and an alert names the application and says how to paste by hand.
TEST_F(ControllerTest, AFailedPasteTellsTheUserWhereTheTextIs)
{
    struct Case {
        std::optional<QString> name;
        const char* where;
        const char* bundleId;
        bool terminal;
    } cases[] = {
        {QStringLiteral("Text Editor"), "Text Editor", "org.example.Editor", false},
        {std::nullopt, "the app you were using", "org.example.Editor", false},
        {QStringLiteral("  "), "the app you were using", "org.example.Editor", false},
        {QStringLiteral("Terminal"), "Terminal", "Gnome-terminal", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        editor = FakeWorkspace::makeApp(100, QString::fromLatin1(c.bundleId));
        workspace.bringToFront(editor);
        workspace.bringToFront(workspace.self);
        alerts.shown.clear();
        history.clearAll();
        editor->name = c.name;
        keystroke.failure = QStringLiteral("the desktop's remote keyboard refused a key");
        pasteboard.contents = {{{kPlainTextPasteboardType, "previous"}}};

        startRecordingDictation();
        toggle();
        recorder.finish("lost words");
        clock.advance(1.0);

        EXPECT_EQ(pasted, QStringList{"LOST WORDS"}) << "tried once";
        EXPECT_EQ(pasteboard.string(), QStringLiteral("LOST WORDS"));
        EXPECT_EQ(historyTexts(), QStringList{"LOST WORDS"});
        EXPECT_EQ(alerts.shown,
                  QStringList{msg::dictation::pasteFailedTitle + '|' +
                              msg::dictation::pasteFailed(QString::fromLatin1(c.where), c.terminal)});
        EXPECT_FALSE(panel.visible);
        pasted.clear();
    }
}

TEST_F(ControllerTest, PillCloseCancelsEverything)
{
    startRecordingDictation();
    app->appState().setNotificationMessage("banner");
    holdKey(true);
    app->controller().handleCancelAndClose();
    EXPECT_EQ(recorder.calls, (QStringList{"start", "cancel"}));
    EXPECT_FALSE(app->appState().isQuickMode());
    EXPECT_FALSE(app->controller().hotkeyManager()->isCurrentlyHoldingQuickKey());
    EXPECT_FALSE(app->controller().activeDictationSessionID());
    EXPECT_EQ(app->appState().text(), QString());
    EXPECT_EQ(app->appState().notificationMessage(), QString());
    EXPECT_FALSE(panel.visible);
    // The reset delivery of the cancel did not reach the pill as live text.
    EXPECT_EQ(app->appState().text(), QString());
}

TEST_F(ControllerTest, AudioFallbackBanner)
{
    recorder.fallBack("Voice isolation is unavailable; using the standard microphone.");
    EXPECT_EQ(app->appState().notificationMessage(),
              QStringLiteral("Voice isolation is unavailable; using the standard microphone."));
    EXPECT_FALSE(app->appState().notificationIsError());
    clock.advance(1.5);
    recorder.fallBack("second");
    clock.advance(1.5);
    EXPECT_EQ(app->appState().notificationMessage(), QStringLiteral("second")) << "a new banner restarts the 2 s";
    clock.advance(0.6);
    EXPECT_EQ(app->appState().notificationMessage(), QString());
}

TEST_F(ControllerTest, ShippedTextPipelineEditsThenSpellChecks)
{
    app.reset();
    AppServices services = allServices();
    services.polisher = nullptr;
    app = std::make_unique<AppDelegate>(prefs, clock, nullptr, std::move(services));
    app->applicationDidFinishLaunching();
    workspace.bringToFront(editor);

    for (bool removeFillers : {true, false}) {
        prefs.setBool(prefkey::RemoveFillerWords, removeFillers);
        app->controller().toggleDictationSession();
        recorder.becomeRecording();
        app->controller().toggleDictationSession();
        recorder.finish("uh thats the the plan");
        clock.advance(1.0);
    }
    EXPECT_EQ(pasted, (QStringList{"That's the plan", "Uh that's the plan"}));
}

TEST_F(ControllerTest, UsersWordsApplyAfterEditingBeforeSpellCheckAndInThePill)
{
    app.reset();
    AppServices services = allServices();
    services.polisher = nullptr;
    app = std::make_unique<AppDelegate>(prefs, clock, nullptr, std::move(services));
    app->applicationDidFinishLaunching();
    workspace.bringToFront(editor);
    // "ui kit" exists only once the editor has spelled "you eye" as "UI"; "cant" only gets its
    // apostrophe if the spell-check comes after the user's words.
    CustomWordsStore(prefs, clock).setWords({{"ui kit", "UIKit", 0}, {"can not", "cant", 0}, {"forward", "onward", 0}});

    app->controller().toggleDictationSession();
    recorder.becomeRecording();
    recorder.deliverLive("go forward now", 10);
    EXPECT_EQ(app->appState().text(), QStringLiteral("go onward now"));
    EXPECT_EQ(app->appState().cursorPosition(), 9) << "the cursor stays behind the replaced word";
    app->controller().toggleDictationSession();
    recorder.finish("you eye kit can not go forward");
    clock.advance(1.0);
    EXPECT_EQ(pasted, QStringList{"UIKit can't go onward"});
}

TEST(ControllerLaunch, ShortcutFailureAlertsAndHooksAreWired)
{
    VirtualScheduler clock;
    PreferencesStore prefs;
    DictationHistoryManager history(prefs, clock);
    FakeHotKeyRegistrar registrar;
    registrar.registerStatus = 10;
    FakeEventMonitors monitors;
    FakeAlerts alerts;
    FakeRecorder recorder;
    FakeWorkspace workspace;
    AppServices services;
    services.recorder = &recorder;
    services.workspace = &workspace;
    services.hotKeyRegistrar = &registrar;
    services.eventMonitors = &monitors;
    services.alerts = &alerts;
    services.history = &history;
    {
        AppDelegate app(prefs, clock, nullptr, std::move(services));
        app.applicationDidFinishLaunching();
        EXPECT_EQ(alerts.shown,
                  QStringList{msg::dictation::shortcutUnavailableTitle + '|' + msg::shortcuts::reserved(10)});
        EXPECT_NE(app.controller().textInjector(), nullptr);
        EXPECT_EQ(workspace.observerCount(), 1);
        EXPECT_EQ(monitors.monitorCount(), 4) << "two key-down and two modifier monitors";
        EXPECT_TRUE(recorder.isObserved(&DictationRecorder::finalRecordingFinished) &&
                    recorder.isObserved(&DictationRecorder::recordingFailed) &&
                    recorder.isObserved(&DictationRecorder::audioModeFallback) &&
                    recorder.isObserved(&DictationRecorder::liveTranscriptWithCursorUpdated));
        EXPECT_FALSE(recorder.isObserved(&DictationRecorder::liveTranscriptUpdated));
    }
    // Gone with the delegate: monitors, callbacks, the activation registration.
    EXPECT_EQ(monitors.monitorCount(), 0);
    EXPECT_EQ(workspace.observerCount(), 0);
    EXPECT_FALSE(recorder.isObserved(&DictationRecorder::finalRecordingFinished));
    EXPECT_FALSE(recorder.isObserved(&DictationRecorder::recordingFailed));

    // Without any platform services the launch still completes.
    AppDelegate bare(prefs, clock, nullptr);
    bare.applicationDidFinishLaunching();
    bare.controller().toggleDictationSession();
    clock.advance(1.0);
}

} // namespace
} // namespace kelto::test
