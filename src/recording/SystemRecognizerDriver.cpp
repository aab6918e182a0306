/*
 * Runs speech requests against the system recogniser and turns its reports into transcript text,
 * retries or the end of a recording. startRequest() renews the session ID, points the bridge at a
 * new request and starts a task, whose reports hop through the scheduler to
 * handleRecognitionCallback(). There, stale IDs are dropped, text goes to the transcript, errors
 * go through handleError(), and a final result either ends the utterance or finalises a stopped
 * recording. finish() also arms a timer, so finalising does not depend on the recogniser
 * answering.
 */
#include "recording/SystemRecognizerDriver.h"

#include "audio/AudioCaptureBridge.h"
#include "recording/RecognitionErrors.h"
#include "recording/TranscriptComposer.h"
#include "support/Messages.h"

#include <QLoggingCategory>

namespace kelto {

namespace {

// Where recognition requests begin and end (with --verbose).
Q_LOGGING_CATEGORY(lcRecognition, KELTO_APP_ID ".Recognition")

constexpr double kFinalResultWait = 0.7;

} // namespace

SystemRecognizerDriver::SystemRecognizerDriver(Services services, QObject* parent)
    : QObject(parent), scheduler_(services.scheduler), speech_(services.speech), bridge_(services.bridge),
      host_(services.host), selectedLanguageLocale_(std::move(services.selectedLanguageLocale))
{
    // Needs speech_ and the locale function, so it runs once the members are set; refusal() then
    // has a recogniser to report on.
    updateRecognizerLocale();
}

SystemRecognizerDriver::~SystemRecognizerDriver()
{
    if (recognitionTask_)
        recognitionTask_->cancel();
}

std::optional<QString> SystemRecognizerDriver::refusal()
{
    if (speechRecognizer_)
        return std::nullopt;
    return msg::recording::languageUnavailable;
}

void SystemRecognizerDriver::updateRecognizerLocale()
{
    auto recognizer = speech_.recognizer(selectedLanguageLocale_());
    if (!recognizer)
        recognizer = speech_.recognizer(QStringLiteral("en-US"));
    // A failed lookup keeps the recogniser already held. The pointer stays null only while no
    // lookup has ever succeeded, and refusal() then answers.
    if (recognizer)
        speechRecognizer_ = std::move(recognizer);
}

QString SystemRecognizerDriver::recognizerLocale() const
{
    return speechRecognizer_ ? speechRecognizer_->localeIdentifier() : QString();
}

void SystemRecognizerDriver::releaseIdleResources()
{
    if (speechRecognizer_)
        speechRecognizer_->releaseIdleResources();
}

void SystemRecognizerDriver::startRequest()
{
    SpeechRequestOptions options;
    options.shouldReportPartialResults = true;
    options.taskHint = 1;
    options.addsPunctuation = true;
    options.requiresOnDeviceRecognition = false;
    recognitionRequest_ = speech_.makeRequest(options);
    // Without a recogniser the session ID is not renewed and the bridge is left as it was.
    if (!speechRecognizer_)
        return;
    const QUuid sid = host_.renewSession();
    bridge_.configure(recognitionRequest_, host_.isRecording(), {});
    qCDebug(lcRecognition, "Recognition request started");

    // The handler runs on the recogniser's thread: it only hands the report to the main thread.
    // Cancelling the task (which this object does before it goes) ends the reports.
    auto recognizer = speechRecognizer_;
    // Copied so that the handler reads no member on the recogniser's thread. The captured
    // recogniser lets a later console line name the one that reported, even if
    // updateRecognizerLocale() has since picked another.
    Scheduler* scheduler = &scheduler_;
    recognitionTask_ = speechRecognizer_->recognitionTask(
        recognitionRequest_,
        [this, scheduler, recognizer, sid](std::optional<SpeechRecognitionResult> result,
                                           std::optional<PlatformError> error) {
            scheduler->post(this, [this, recognizer, sid, result = std::move(result), error = std::move(error)] {
                handleRecognitionCallback(result, error, recognizer, sid);
            });
        });
}

void SystemRecognizerDriver::endRequest(bool cancelTask)
{
    // Task and request are moved out before they are called, so code re-entered from those calls
    // finds no current request.
    if (auto task = std::move(recognitionTask_)) {
        recognitionTask_.reset();
        if (cancelTask)
            task->cancel();
    }
    if (auto request = std::move(recognitionRequest_)) {
        recognitionRequest_.reset();
        request->endAudio();
    }
    bridge_.configure(nullptr, false, {});
}

void SystemRecognizerDriver::finish(const QUuid& sessionID)
{
    // The recogniser is asked for its final result, which brings the final text, at the latest
    // after kFinalResultWait.
    if (recognitionRequest_)
        recognitionRequest_->endAudio();
    if (recognitionTask_)
        recognitionTask_->finish();
    // A repeated finish() replaces the pending timer, so at most one is waiting.
    finalizationTask_.cancel();
    // A final result after 0.3 s finalises through handleRecognitionCallback(); with none, this
    // timer does so at 0.7 s. It passes the ID it was armed with, and release() or cancel()
    // disarms it.
    finalizationTask_ =
        scheduler_.postAfter(this, kFinalResultWait, [this, sessionID] { host_.finalizeRecordingIfNeeded(sessionID); });
}

void SystemRecognizerDriver::release()
{
    finalizationTask_.cancel();
    // Dropped without cancel() or endAudio(), unlike in endRequest(true): after finish() the audio
    // has already been ended.
    recognitionRequest_.reset();
    recognitionTask_.reset();
    bridge_.configure(nullptr, false, {});
}

void SystemRecognizerDriver::cancel()
{
    finalizationTask_.cancel();
    endRequest(true);
}

void SystemRecognizerDriver::handleRecognitionCallback(const std::optional<SpeechRecognitionResult>& result,
                                                       const std::optional<PlatformError>& error,
                                                       const std::shared_ptr<SpeechRecognizer>& recognizer,
                                                       const QUuid& sessionID)
{
    if (sessionID != host_.activeSessionID())
        return;

    if (result) {
        // Any result, even an empty one, breaks the run of errors. The result is handled before
        // the error, so a delivery with both that gets counted leaves the count at 1.
        consecutiveErrorCount_ = 0;
        const QString text = result->formattedString.trimmed();
        if (!text.isEmpty()) {
            host_.recognitionTextArrived(true);
            host_.transcript().feedSystemRecognizerResult(text);
        }
    }

    // False means the host was already told to retry or pause, so a final flag in the same
    // delivery must not end the utterance as well.
    if (error && !handleError(*error, recognizer))
        return;

    if (result && result->isFinal) {
        // While recording, a final result closes just one utterance and the host goes on
        // listening. Returning here keeps a state changed by utteranceEnded() from reaching the
        // flush check below.
        if (host_.isRecording()) {
            host_.utteranceEnded();
            return;
        }
        if (host_.isFlushingFinalResult())
            host_.finalizeRecordingIfNeeded(sessionID);
    }
}

bool SystemRecognizerDriver::handleError(const PlatformError& error,
                                         const std::shared_ptr<SpeechRecognizer>& recognizer)
{
    // One retry at most, and only before the first text; after that, or once the recording has
    // stopped, errors are counted instead.
    const bool mayRetry =
        !host_.hasProducedRecognitionText() && !host_.hasRetriedInitialRecognition() && host_.isRecording();
    switch (classifyRecognitionError(error, mayRetry)) {
    case RecognitionErrorResponse::retryNotReady:
        host_.printConsoleLine(
            msg::recording::recognizerNotReady(recognizer ? recognizer->localeIdentifier() : QString()));
        host_.retryInitialRecognition();
        return false;
    case RecognitionErrorResponse::retryInitialRecognition:
        host_.retryInitialRecognition();
        return false;
    case RecognitionErrorResponse::count:
        break;
    }
    ++consecutiveErrorCount_;
    const QDateTime now = scheduler_.now();
    std::optional<double> sincePrevious;
    if (lastErrorTimestamp_)
        sincePrevious = lastErrorTimestamp_->msecsTo(now) / 1000.0;
    // With errors at 0, 0.5, 1.0 and 1.5 s and no result between, the fourth makes the count 4
    // with a gap of 0.5 s, and listening pauses. Had the fourth come 1.2 s after the third, it
    // would have passed.
    if (recognitionErrorsExceedThreshold(consecutiveErrorCount_, sincePrevious)) {
        host_.printConsoleLine(msg::recording::errorThresholdExceeded(error.localizedDescription));
        host_.pauseListening();
        return false;
    }
    // Reached only by counted errors that did not pause listening; retries and the pausing error
    // leave the timestamp unchanged.
    lastErrorTimestamp_ = now;
    return true;
}

} // namespace kelto
