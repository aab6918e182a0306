/*
 * Follows dictations from start to delivered text, cancellation or failure, first with the system
 * recogniser and then with the offline engine. A start passes the model checks, then permissions,
 * then the engine start on a worker thread, so tests run the scheduler until isRecording() or a
 * failure shows up. Stopping ends the audio and waits for the last words, by timer for the system
 * recogniser and by the session's own answer for the offline one. Signals are collected in the
 * fixture's lists, and tests that reuse a recorder clear the list they check next. Scripts,
 * permissions and preferences must be set before the start they are meant to affect.
 */
#include "RecorderFixture.h"
#include "support/Messages.h"

namespace kelto::test {
namespace {

TEST_F(RecorderTest, StartsListensAndDeliversTheFinalTextAfterTheWait)
{
    make();
    int changes = 0;
    QObject::connect(recorder.get(), &DictationRecorder::stateChanged, [&] { ++changes; });
    EXPECT_EQ(recorder->statusText(), msg::recording::ready);
    recorder->startRecording();
    // The signal has to fire inside startRecording() itself, before any scheduled work runs, so
    // that a view can show the preparing state immediately.
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(recorder->isPreparingToRecord());
    EXPECT_EQ(recorder->statusText(), msg::recording::startingMicrophone);
    EXPECT_TRUE(models.sessionActive);
    recorder->startRecording(); // a second start while preparing does nothing
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_EQ(backend.enginesCreated(), 1);
    EXPECT_FALSE(recorder->isPreparingToRecord());
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);
    EXPECT_TRUE(backend.runningWithVoiceProcessing());

    // The request gets the audio, the meter moves.
    ASSERT_EQ(taskCount(), 1);
    const auto request = speech.requests.back();
    EXPECT_TRUE(request->options.shouldReportPartialResults);
    EXPECT_EQ(request->options.taskHint, 1);
    EXPECT_TRUE(request->options.addsPunctuation);
    EXPECT_FALSE(request->options.requiresOnDeviceRecognition);
    changes = 0;
    deliver(3, 0.1f);
    EXPECT_EQ(changes, 1); // the levels changed once; equal levels do not notify again
    EXPECT_EQ(request->buffers.load(), 3);
    // An amplitude of 0.1 is -20 dB. The meter adds 40 and divides by 28, which gives 20 / 28,
    // about 0.71.
    EXPECT_NEAR(recorder->audioLevel(), 20.0f / 28.0f, 1e-4);

    changes = 0;
    // Outer spaces and the line break are trimmed before the text is shown, while the space
    // between the words stays.
    task()->partial(QStringLiteral("  hello world \n"));
    scheduler.runPending();
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("hello world"));
    EXPECT_GT(changes, 0);

    recorder->stopRecording();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->statusText(), msg::recording::finishing);
    EXPECT_EQ(recorder->audioLevel(), 0.0f);
    EXPECT_EQ(recorder->frequencyBands(), QVector<float>(6, 0.0f));
    EXPECT_TRUE(request->ended.load());
    EXPECT_TRUE(task()->finished);
    deliver(2, 0.1f); // no more audio reaches the request
    EXPECT_EQ(request->buffers.load(), 3);

    // With no final result from the task, the last partial text is delivered when the 0.7 s wait
    // ends: nothing at 0.69 s, one delivery at 0.70 s.
    scheduler.advance(0.69);
    EXPECT_TRUE(finals.isEmpty());
    scheduler.advance(0.01);
    EXPECT_EQ(finals, QStringList{QStringLiteral("hello world")});
    EXPECT_EQ(recorder->statusText(), msg::recording::stopped);
    EXPECT_FALSE(models.sessionActive);
    // The engine stops on its worker thread, which the virtual clock does not control, so this has
    // to wait for it.
    EXPECT_TRUE(engineStops());
}

TEST_F(RecorderTest, AnEarlyFinalResultDeliversAtOnceAndTheWaitDoesNothing)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("send it"));
    scheduler.runPending();
    recorder->stopRecording();
    // At 0.2 s the 0.7 s wait is still pending, so the final result has to overtake it and replace
    // the partial text.
    scheduler.advance(0.2);
    task()->final(QStringLiteral("send it now"));
    scheduler.runPending();
    EXPECT_EQ(finals, QStringList{QStringLiteral("send it now")});
    scheduler.advance(1.0);
    EXPECT_EQ(finals.size(), 1);
    // A direct call for the same session must find it already finalized. Otherwise the text would
    // be delivered twice.
    recorder->finalizeRecordingIfNeeded(recorder->activeSessionID());
    EXPECT_EQ(finals.size(), 1);
}

TEST_F(RecorderTest, StopThenStartBeforeTheFinalTextDropsTheFirstRecordingsText)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("first recording"));
    scheduler.runPending();
    FakeSpeechTask* firstTask = task();
    recorder->stopRecording();
    // The new start comes 0.1 s into the first recording's wait, so both its late result and its
    // timer are still outstanding.
    scheduler.advance(0.1);

    recorder->startRecording();
    EXPECT_TRUE(recorder->liveTranscription().isEmpty());
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    firstTask->final(QStringLiteral("first recording"));
    // This runs past the end of the first recording's wait. If that timer were not tied to its own
    // session, it would finalize the second recording here.
    scheduler.advance(1.0);
    EXPECT_TRUE(finals.isEmpty());
    EXPECT_TRUE(recorder->liveTranscription().isEmpty());
    EXPECT_TRUE(recorder->isRecording());
}

TEST_F(RecorderTest, CancelIsSilentAndClearsEverything)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("never mind"));
    scheduler.runPending();
    // Clearing the list drops the partial text's entry, so the one empty string expected below can
    // only come from the cancel.
    transcripts.clear();
    recorder->cancelRecording();
    EXPECT_EQ(recorder->statusText(), msg::recording::cancelled);
    EXPECT_TRUE(task()->cancelled);
    EXPECT_TRUE(recorder->liveTranscription().isEmpty());
    EXPECT_EQ(transcripts, QStringList{QString()});
    task()->final(QStringLiteral("never mind"));
    scheduler.advance(1.0);
    EXPECT_TRUE(finals.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(engineStops());
}

// The recogniser's models stay between dictations and go a while after the last one ends,
// whether it ended with its text or was cancelled; a dictation in between keeps them.
TEST_F(RecorderTest, TheRecognisersModelsGoAWhileAfterTheLastDictation)
{
    const double wait = AudioRecorderManager::kRecognizerIdleRelease;
    startAndWaitUntilRecording();
    recorder->stopRecording();
    scheduler.advance(1.0);
    ASSERT_EQ(finals.size(), 1);
    // The clock now stands exactly one release period after the stop. The text came 0.7 s after
    // the stop and the period counts from there, so the release is still 0.7 s away.
    scheduler.advance(wait - 1.0);
    EXPECT_EQ(speech.idleReleases, 0) << "a follow-up dictation still finds them loaded";

    // The next dictation starts before the release: none while it runs, one after its end.
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    runFor(2.0, 0.1f); // past the first dictation's release time
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_EQ(speech.idleReleases, 0);
    recorder->cancelRecording();
    // A cancel ends the dictation with no wait for text, so the period counts from the cancel
    // itself. The steps of 0.125 s are exact in binary, which keeps the boundary sharp.
    scheduler.advance(wait - 0.125);
    EXPECT_EQ(speech.idleReleases, 0);
    scheduler.advance(0.125);
    EXPECT_EQ(speech.idleReleases, 1);
    // The release happens once for each idle spell and does not repeat while nothing is dictated.
    scheduler.advance(wait * 2);
    EXPECT_EQ(speech.idleReleases, 1);
}

TEST_F(RecorderTest, ModelChecksFailBeforeAnyPermissionPrompt)
{
    struct Case {
        const char* name;
        QString selected;
        bool installed;
        QString locale;
        QString message;
    };
    const QString notReady = msg::recording::noModelReady;
    const QString englishOnly = msg::recording::modelEnglishOnly;
    const Case cases[] = {
        {"unknown model", QStringLiteral("huge"), true, QStringLiteral("en-US"), notReady},
        {"not installed", QStringLiteral("base"), false, QStringLiteral("en-US"), notReady},
        {"english-only model, German", QStringLiteral("base.en"), true, QStringLiteral("de-DE"), englishOnly},
    };
    // With the permission undecided, a start that got past the model checks would have to ask, and
    // the request count would show it.
    permissions.microphone = AuthorizationStatus::notDetermined;
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        models.selected = c.selected;
        models.installed = c.installed ? QSet<QString>{c.selected} : QSet<QString>{};
        locale = c.locale;
        // The refusal is reported within this call. The same recorder serves all the cases, so a
        // refused start must also leave it ready for another attempt.
        recorder->startRecording();
        EXPECT_EQ(failures, QStringList{c.message});
        EXPECT_EQ(recorder->statusText(), c.message);
        EXPECT_FALSE(recorder->isPreparingToRecord());
        EXPECT_EQ(permissions.microphoneRequests, 0);
    }
}

TEST_F(RecorderTest, AsksForPermissionsThenStartsAgainFromTheBeginning)
{
    permissions.microphone = AuthorizationStatus::notDetermined;
    permissions.speech = AuthorizationStatus::notDetermined;
    make();
    recorder->startRecording();
    EXPECT_TRUE(recorder->isPreparingToRecord());
    EXPECT_EQ(recorder->statusText(), msg::recording::preparing);
    EXPECT_EQ(models.refreshCount, 1);

    // A second caller shares the request in flight.
    std::optional<bool> second;
    // This joins the request that startRecording() opened, so the microphone is asked for once and
    // both callers get the answer.
    recorder->requestPermissions([&](bool granted) { second = granted; });
    EXPECT_EQ(permissions.microphoneRequests, 1);
    permissions.answerMicrophone(true);
    // Speech access is requested only after the microphone has been granted, one prompt at a time.
    EXPECT_EQ(permissions.speechRequests, 1);
    permissions.answerSpeech(AuthorizationStatus::authorized);
    EXPECT_EQ(second, true);
    // The start runs again from the top after the grant, because the selected model may have
    // changed while the prompts were open.
    EXPECT_EQ(models.refreshCount, 2); // the model checks ran again
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
}

const QString kServerUnreachable = msg::audio::soundServerUnreachable;
const QString kAccessRefused = msg::audio::microphoneRefused;

TEST_F(RecorderTest, RefusedAccessSaysWhatIsWrongForEitherEngine)
{
    struct Case {
        const char* name;
        QString selected;
        bool microphone;
        MicrophoneAccessProblem problem;
        QString message;
    };
    const Case cases[] = {
        {"system recogniser, no sound server", QStringLiteral("apple"), false,
         MicrophoneAccessProblem::serverUnreachable, kServerUnreachable},
        {"offline engine, no sound server", QStringLiteral("base"), false, MicrophoneAccessProblem::serverUnreachable,
         kServerUnreachable},
        {"system recogniser, refused", QStringLiteral("apple"), true, MicrophoneAccessProblem::refused, kAccessRefused},
        {"offline engine, refused", QStringLiteral("base"), false, MicrophoneAccessProblem::refused, kAccessRefused},
        {"the platform cannot tell why", QStringLiteral("base"), false, MicrophoneAccessProblem::none, kAccessRefused},
    };
    models.installed = {QStringLiteral("base")};
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        models.selected = c.selected;
        // The status goes back to undecided on each pass, so that every case asks again instead of
        // relying on an earlier answer.
        permissions.microphone = AuthorizationStatus::notDetermined;
        permissions.speech = AuthorizationStatus::denied;
        permissions.accessProblem = c.problem;
        recorder->startRecording();
        permissions.answerMicrophone(c.microphone);
        permissions.answerSpeech(AuthorizationStatus::denied);
        // The text depends on the access problem and not on the engine. In the third case the
        // microphone is granted and only speech is denied, yet the message is the same refusal.
        EXPECT_EQ(failures, QStringList{c.message});
        EXPECT_EQ(recorder->statusText(), c.message);
        EXPECT_FALSE(recorder->isPreparingToRecord());
        EXPECT_FALSE(c.message.contains(QStringLiteral("System Settings")));
    }
}

TEST_F(RecorderTest, ASoundServerThatComesBackIsUsedByTheNextDictation)
{
    // The server is down: asking for access reconnects, in vain.
    permissions.microphone = AuthorizationStatus::notDetermined;
    permissions.accessProblem = MicrophoneAccessProblem::serverUnreachable;
    make();
    recorder->startRecording();
    EXPECT_EQ(recorder->statusText(), msg::recording::preparing);
    permissions.answerMicrophone(false);
    permissions.answerSpeech(AuthorizationStatus::denied);
    EXPECT_EQ(failures, QStringList{kServerUnreachable});
    EXPECT_EQ(backend.enginesCreated(), 0);

    // It is back: the next dictation asks again and records.
    failures.clear();
    permissions.accessProblem = MicrophoneAccessProblem::none;
    recorder->startRecording();
    // The earlier refusal must not be remembered as final. Without a second request the recorder
    // could not recover until it was created anew.
    EXPECT_EQ(permissions.microphoneRequests, 2);
    permissions.answerMicrophone(true);
    permissions.answerSpeech(AuthorizationStatus::authorized);
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(RecorderTest, AnEngineFailureWithTheSoundServerGoneSaysSo)
{
    // Access looked fine at the start, but the server is gone by the time the engine starts.
    FakeEngineScript refused;
    refused.startError = PlatformError{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection refused")};
    FakeEngineScript noFormat;
    // Both stream formats are left at their defaults, so the engine has no usable format and fails
    // without a start error of its own.
    noFormat.outputFormat = noFormat.inputFormat = AudioStreamFormat{};
    struct Case {
        const char* name;
        QString selectedDevice;
        FakeEngineScript script;
    };
    const Case cases[] = {
        {"default input, stream refused", QStringLiteral("default"), refused},
        {"default input, no source to read a format from", QStringLiteral("default"), noFormat},
        // The device list comes back with the default entry only.
        {"chosen input", QStringLiteral("builtin-mic-gone"), FakeEngineScript{}},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        devices->setSelectedDeviceID(c.selectedDevice);
        // The device change queues work that would drop a recording, so it is run before the start
        // and cannot hit the new attempt.
        scheduler.runPending();
        backend.setScript(c.script);
        // Only the reason is changed, not the permission status. The start therefore passes the
        // access check, and the problem matters once the engine has failed.
        permissions.accessProblem = MicrophoneAccessProblem::serverUnreachable;
        recorder->startRecording();
        ASSERT_TRUE(scheduler.runUntil([this] { return !failures.isEmpty(); }));
        EXPECT_EQ(failures, QStringList{kServerUnreachable});
        EXPECT_FALSE(recorder->isPreparingToRecord());
    }

    // With the server answering, the engine's own error stands.
    failures.clear();
    devices->setSelectedDeviceID(QStringLiteral("default"));
    scheduler.runPending();
    // The script is one that gave the server message above. Only the access problem differs, so
    // the engine's own error now comes through.
    backend.setScript(noFormat);
    permissions.accessProblem = MicrophoneAccessProblem::none;
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{msg::audio::microphoneUnavailable});
}

TEST_F(RecorderTest, NoRecogniserForAnyLocaleRefusesToStart)
{
    // An empty list also removes the en-US fallback, and with no recogniser left the start fails
    // within the call.
    speech.locales.clear();
    make();
    recorder->startRecording();
    EXPECT_EQ(failures, QStringList{msg::recording::languageUnavailable});
}

TEST_F(RecorderTest, AMissingSelectedMicrophoneFailsTheStart)
{
    devices->setSelectedDeviceID(QStringLiteral("unplugged-usb"));
    make();
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{msg::audio::microphoneGone});
    EXPECT_FALSE(recorder->isPreparingToRecord());
    // The missing device is noticed before an engine is built. The start must not fall back to the
    // default input unasked.
    EXPECT_EQ(backend.enginesCreated(), 0);
}

TEST_F(RecorderTest, EngineErrorsBecomeUserText)
{
    FakeEngineScript script;
    // Code 6 is not one of the route errors, so the description is kept and placed in the general
    // "could not start" text.
    script.startError = PlatformError{QStringLiteral("pulse"), 6, QStringLiteral("Connection refused")};
    backend.setScript(script);
    make();
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{msg::audio::couldNotStart(QStringLiteral("Connection refused"))});
    EXPECT_FALSE(backend.isRunning());
}

TEST_F(RecorderTest, VoiceIsolationFallbackIsReportedOnceUntilTheRouteChanges)
{
    hardware.defaultOutput = 0; // no known output: route not trusted for voice processing
    startAndWaitUntilRecording();
    const QStringList expected{msg::audio::voiceIsolationUnavailable};
    EXPECT_EQ(fallbacks, expected);
    EXPECT_FALSE(backend.runningWithVoiceProcessing());

    recorder->stopRecording();
    scheduler.advance(1.0);
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    // The same route gives the same fallback again, but the user has already been told, so the
    // count stays at one.
    EXPECT_EQ(fallbacks.size(), 1);

    recorder->cancelRecording();
    // Choosing a device counts as a new route even though the output is still unknown, so the next
    // start reports again.
    devices->setSelectedDeviceID(QStringLiteral("builtin-mic"));
    scheduler.runPending();
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_EQ(fallbacks.size(), 2);

    // Voice isolation switched off: no message.
    recorder->cancelRecording();
    prefs.setBool(prefkey::EnableVoiceIsolation, false);
    // This clears the "already reported" state without changing the device. The count staying at 2
    // is therefore due to the preference and not to the once-per-route rule.
    recorder->audioRouteChanged();
    scheduler.runPending();
    recorder->startRecording();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_EQ(fallbacks.size(), 2);
}

TEST_F(RecorderTest, SensitivityIsAppliedAndANonPositiveValueMeansOne)
{
    // A sensitivity of 2 turns 0.1 into 0.2, about -14 dB, and a level near 0.93. The stored -3
    // acts as 1 and leaves the level at 20 / 28.
    for (const auto& [stored, expectedLevel] : {std::pair{2.0, 1.0f}, std::pair{-3.0, 20.0f / 28.0f}}) {
        prefs.setReal(prefkey::MicrophoneSensitivity, stored);
        startAndWaitUntilRecording();
        deliver(1, 0.1f); // -20 dB; doubled -14 dB
        const float doubled = static_cast<float>((20.0 * std::log10(0.2) + 40.0) / 28.0);
        EXPECT_NEAR(recorder->audioLevel(), stored > 0 ? doubled : expectedLevel, 1e-4);
        recorder->cancelRecording();
    }
}

TEST_F(RecorderTest, ADeviceChangeDropsTheRecordingSilently)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("half a sentence"));
    scheduler.runPending();
    devices->setSelectedDeviceID(QStringLiteral("builtin-mic"));
    scheduler.runPending();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPreparingToRecord());
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);
    // The words already heard stay visible, but they are not delivered as a final text, even after
    // ten more seconds.
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("half a sentence"));
    EXPECT_TRUE(task()->cancelled);
    scheduler.advance(10.0);
    EXPECT_TRUE(finals.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_TRUE(engineStops());
    // The reset is logged by the engine worker after the stop, so it is waited for as well.
    EXPECT_TRUE(waitUntil([this] { return backend.log().back() == "reset"; }));
}

TEST_F(RecorderTest, FailureWhileIdleStillReports)
{
    make();
    // No session is active here. The failure must still reach the signal and the status line, or
    // errors found outside a recording would be lost.
    recorder->failRecording(QStringLiteral("Something broke"));
    EXPECT_EQ(failures, QStringList{QStringLiteral("Something broke")});
    EXPECT_EQ(recorder->statusText(), QStringLiteral("Something broke"));
}

// MARK: offline engine

class OfflineRecorderTest : public RecorderTest {
protected:
    // These values are set before any test calls make(), so the first start already picks the
    // offline engine. The locale has a region, which lets the tests check that the session gets
    // the bare language.
    OfflineRecorderTest()
    {
        models.selected = QStringLiteral("base");
        models.installed = {QStringLiteral("base"), QStringLiteral("base.en")};
        locale = QStringLiteral("pt-BR");
    }
};

TEST_F(OfflineRecorderTest, LoadsTheModelFeedsTheSessionAndFinishesThroughIt)
{
    make();
    recorder->startRecording();
    scheduler.runPending();
    EXPECT_EQ(recorder->statusText(), msg::recording::loadingOfflineModel);
    ASSERT_EQ(modelEngine.prepared, std::vector<QString>{QStringLiteral("/models/base.bin")});
    // The engine start waits for this answer, so the recorder cannot be recording before the model
    // is loaded.
    modelEngine.answer();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    ASSERT_NE(offline.last(), nullptr);
    auto* session = offline.last();
    EXPECT_EQ(session->language, QStringLiteral("pt"));
    EXPECT_EQ(session->model, QStringLiteral("/models/base.bin"));

    deliver(4, 0.2f);
    EXPECT_EQ(session->sink.buffers.load(), 4);
    session->update(QStringLiteral("olá"), false);
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("olá"));
    // A final update commits its text, and later updates are added after it. That is how "tudo
    // bem" ends up behind "olá mundo" in the delivered text.
    session->update(QStringLiteral("olá mundo"), true);

    recorder->stopRecording();
    scheduler.advance(5.0);
    EXPECT_TRUE(finals.isEmpty()); // waits for the session, not for a timer
    session->update(QStringLiteral("tudo bem"), true);
    // This answer is what completes the stop. Text the session reports before it still counts.
    session->answerFinish();
    EXPECT_EQ(finals, QStringList{QStringLiteral("olá mundo tudo bem")});
    EXPECT_TRUE(session->cancelled);
}

TEST_F(OfflineRecorderTest, AFailingFinishFailsTheRecording)
{
    make();
    recorder->startRecording();
    scheduler.runPending();
    modelEngine.answer();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    recorder->stopRecording();
    OfflineRecognitionSession::FinishResult result;
    // The session's message is shown as it stands, without the "could not start" wording, because
    // the recording had already been running.
    result.errorMessage = QStringLiteral("Decoding failed.");
    offline.last()->answerFinish(result);
    EXPECT_EQ(failures, QStringList{QStringLiteral("Decoding failed.")});
    EXPECT_TRUE(finals.isEmpty());
}

TEST_F(OfflineRecorderTest, CancelWhileLoadingIgnoresTheLateModel)
{
    make();
    recorder->startRecording();
    scheduler.runPending();
    recorder->cancelRecording();
    // The answer belongs to a cancelled attempt. If it were accepted, the status would leave
    // "cancelled" and the microphone would open.
    modelEngine.answer();
    scheduler.runPending();
    EXPECT_EQ(recorder->statusText(), msg::recording::cancelled);
    EXPECT_FALSE(recorder->isRecording());

    // A failed preparation of a live attempt is reported.
    recorder->startRecording();
    scheduler.runPending();
    modelEngine.answer(QStringLiteral("The model file is damaged."));
    EXPECT_EQ(failures, QStringList{msg::audio::couldNotStart(QStringLiteral("The model file is damaged."))});

    // Neither the late model nor the failed one started an engine: the recorder's engine worker
    // finishes what it was asked before it goes.
    recorder.reset();
    scheduler.runPending();
    EXPECT_EQ(backend.enginesCreated(), 0);
}

TEST_F(OfflineRecorderTest, EnglishOnlyModelRefusesANonEnglishLanguageAtRequestStart)
{
    models.selected = QStringLiteral("base.en");
    // British English passes because the check looks at the language and not the region: en-GB is
    // reduced to "en".
    locale = QStringLiteral("en-GB");
    make();
    recorder->startRecording();
    scheduler.runPending();
    modelEngine.answer();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_EQ(offline.last()->language, QStringLiteral("en"));

    locale = QStringLiteral("fr-FR");
    // The switch needs a new request, and the language is checked again there. A refusal ends the
    // recording, whereas the system recogniser would fall back to en-US.
    recorder->switchLanguageLive();
    EXPECT_EQ(failures, QStringList{msg::recording::englishOnlyModel});
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(OfflineRecorderTest, LateSessionReportsAfterARestartAreIgnored)
{
    make();
    recorder->startRecording();
    scheduler.runPending();
    modelEngine.answer();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    auto* first = offline.last();
    // A cursor move restarts recognition even when the text is empty, and 0.2 s is long enough for
    // the delayed restart to happen.
    recorder->setCursor(QStringLiteral(""), 0, 0);
    scheduler.advance(0.2);
    ASSERT_EQ(offline.sessions.size(), 2u);
    EXPECT_TRUE(first->cancelled);
    first->update(QStringLiteral("stale"), false);
    first->failed(QStringLiteral("stale failure"));
    EXPECT_TRUE(recorder->liveTranscription().isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    // The same kind of report from the current session does fail the recording, so the silence
    // above comes from the first session being stale.
    offline.last()->failed(QStringLiteral("The engine stopped."));
    EXPECT_EQ(failures, QStringList{QStringLiteral("The engine stopped.")});
}

} // namespace
} // namespace kelto::test
