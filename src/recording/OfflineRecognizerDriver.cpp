/*
 * Streams microphone audio to an offline transcription session and passes the resulting text to
 * the host's transcript. refusal() checks the chosen model, prepare() loads it, and startRequest()
 * opens a session whose sink the capture bridge feeds. Updates return through handleUpdate(), and
 * finish() asks for the last decode before the host finalises. prepare() and startRequest()
 * dereference the chosen model, so it must be set before either runs.
 */
#include "recording/OfflineRecognizerDriver.h"

#include "audio/AudioCaptureBridge.h"
#include "recording/RecognitionErrors.h"
#include "recording/TranscriptComposer.h"
#include "support/Messages.h"
#include "support/Scheduler.h"

#include <QDir>

namespace kelto {

namespace {

// The first language part of a locale ("pt-BR" -> "pt"), or "en".
QString languageCode(const QString& locale)
{
    const QStringList parts = locale.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("en") : parts.first();
}

// An English-only model cannot transcribe the dictation language.
bool speaksOtherLanguage(const SelectedWhisperModel& model, const QString& locale)
{
    return model.englishOnly && !locale.startsWith(QLatin1String("en"));
}

} // namespace

OfflineRecognizerDriver::OfflineRecognizerDriver(Services services, QObject* parent)
    : QObject(parent), models_(services.models), modelEngine_(services.modelEngine), sessions_(services.sessions),
      bridge_(services.bridge), host_(services.host),
      selectedLanguageLocale_(std::move(services.selectedLanguageLocale))
{
}

OfflineRecognizerDriver::~OfflineRecognizerDriver() { cancel(); }

QString OfflineRecognizerDriver::modelPath() const
{
    return QDir(models_.folder()).filePath(sessionWhisperModel_->id + QStringLiteral(".bin"));
}

std::optional<QString> OfflineRecognizerDriver::refusal()
{
    if (!sessionWhisperModel_ || !models_.isInstalled(sessionWhisperModel_->id))
        return msg::recording::noModelReady;
    // An English-only model is refused for "de-DE" but passes for "en-GB". The check above has
    // already ruled out an empty model.
    if (speaksOtherLanguage(*sessionWhisperModel_, selectedLanguageLocale_()))
        return msg::recording::modelEnglishOnly;
    return std::nullopt;
}

void OfflineRecognizerDriver::prepare(std::function<void(std::optional<QString> failure)> done)
{
    host_.setStatusText(msg::recording::loadingOfflineModel);
    modelEngine_.prepare(modelPath(),
                         Scheduler::whileAlive(this, [done = std::move(done)](std::optional<QString> error) {
                             if (error)
                                 done(userFacingAudioError({QStringLiteral("WhisperFailure"), 0, *error}));
                             else
                                 done(std::nullopt);
                         }));
}

void OfflineRecognizerDriver::startRequest()
{
    // The old session goes first, so the early returns below leave whisperSession_ empty instead
    // of pointing at the previous request.
    cancel();
    // Read afresh for each request: a language changed since refusal() is caught here, before the
    // session ID is renewed.
    const QString locale = selectedLanguageLocale_();
    if (speaksOtherLanguage(*sessionWhisperModel_, locale)) {
        host_.failRecording(msg::recording::englishOnlyModel);
        return;
    }
    const QString language = sessionWhisperModel_->englishOnly ? QStringLiteral("en") : languageCode(locale);
    // Renewed before the session is created, so both callbacks capture the new ID and a late error
    // of an older session cannot fail this recording.
    const QUuid sid = host_.renewSession();
    std::shared_ptr<OfflineRecognitionSession> session = sessions_.create(
        modelPath(), language,
        Scheduler::whileAlive(this, [this, sid](const QString& text, bool commit) { handleUpdate(text, commit, sid); }),
        Scheduler::whileAlive(this, [this, sid](const QString& message) {
            if (host_.activeSessionID() == sid)
                host_.failRecording(message);
        }));
    if (!session)
        return;
    whisperSession_ = session;
    // The sink holds its own reference to the session, so the capture thread never reads
    // whisperSession_, which the main thread may replace.
    bridge_.configure(nullptr, host_.isRecording(),
                      [session](const AudioBufferView& mono) { session->audio().append(mono); });
}

void OfflineRecognizerDriver::handleUpdate(const QString& text, bool commit, const QUuid& sessionID)
{
    if (host_.activeSessionID() != sessionID)
        return;
    if (!host_.isRecording() && !host_.isFlushingFinalResult())
        return;
    // Empty text still reaches the transcript with its commit flag; it just does not count as
    // arrived text.
    if (!text.isEmpty())
        host_.recognitionTextArrived(false);
    host_.transcript().feedOfflineUpdate(text, commit);
}

void OfflineRecognizerDriver::endRequest(bool)
{
    // The session stays until the next request replaces it: its late updates carry a stale ID.
    bridge_.configure(nullptr, false, {});
}

void OfflineRecognizerDriver::finish(const QUuid& sessionID)
{
    if (!whisperSession_) {
        // No session started (its creation failed): nothing more will be said.
        host_.finalizeRecordingIfNeeded(sessionID);
        return;
    }
    // The callback captures this reference, which keeps the session alive for it even if
    // whisperSession_ is replaced in the meantime.
    std::shared_ptr<OfflineRecognitionSession> session = whisperSession_;
    using FinishResult = OfflineRecognitionSession::FinishResult;
    session->finish(Scheduler::whileAlive(this, [this, sessionID, session](const FinishResult& result) {
        // A start, cancel or device change since then renewed the session or ended the flush.
        if (result.cancelled || !host_.isFlushingFinalResult() || host_.activeSessionID() != sessionID)
            return;
        if (result.errorMessage)
            host_.failRecording(*result.errorMessage);
        else
            host_.finalizeRecordingIfNeeded(sessionID);
    }));
}

void OfflineRecognizerDriver::release()
{
    cancel();
    // cancel() leaves the bridge alone, but the sink shares ownership of the session, so it has to
    // be replaced too.
    bridge_.configure(nullptr, false, {});
}

void OfflineRecognizerDriver::cancel()
{
    // The member is emptied before the call, so code re-entered from the session's cancel() finds
    // none, and a second cancel() does nothing.
    if (auto session = std::move(whisperSession_)) {
        whisperSession_.reset();
        session->cancel();
    }
}

} // namespace kelto
