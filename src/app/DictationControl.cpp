#include "app/DictationControl.h"

#include "app/AppDelegate.h"
#include "platform/AccessibilityPermissions.h"
#include "recording/DictationRecorder.h"
#include "support/Scheduler.h"

#include <memory>

namespace kelto {

namespace {

// The general answer, with what keeps the paste or the clipboard from working where the session
// says (the desktop still asking for consent, or refused it).
QString notTrustedReason(const AccessibilityPermissions& trust)
{
    const std::optional<InputMethods> methods = trust.inputMethods();
    if (!methods)
        return DictationControl::kNotTrustedReason;
    for (InputRoad road : {InputRoad::paste, InputRoad::clipboard}) {
        const RoadStatus& status = methods->status(road);
        if (status.works || status.reason.isEmpty())
            continue;
        QString why = status.reason;
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return QStringLiteral("Kelto may not send keystrokes in this session: %1. The window it opened shows how "
                              "to allow it.")
            .arg(why);
    }
    return DictationControl::kNotTrustedReason;
}

} // namespace

DictationControl::DictationControl(AppDelegate& delegate, DictationRecorder* recorder, QObject* parent)
    : QObject(parent), delegate_(delegate), recorder_(recorder)
{
    lastRecording_ = isRecording();
    lastProcessing_ = isProcessing();
    lastStatus_ = status();
    if (recorder_)
        connect(recorder_, &DictationRecorder::stateChanged, this, &DictationControl::schedulePublish);
    connect(&delegate_, &AppDelegate::processingChanged, this, &DictationControl::schedulePublish);
    connect(&delegate_.appState(), &AppState::textChanged, this,
            [this] { emit transcriptChanged(delegate_.appState().text()); });
}

bool DictationControl::isRecording() const { return recorder_ && recorder_->isRecording(); }

bool DictationControl::isPreparing() const { return recorder_ && recorder_->isPreparingToRecord(); }

bool DictationControl::isProcessing() const { return delegate_.isProcessing(); }

QString DictationControl::status() const
{
    if (isRecording())
        return kRecording;
    if (isPreparing())
        return kStarting;
    if (isProcessing())
        return kProcessing;
    return kIdle;
}

QString DictationControl::transcript() const { return delegate_.appState().text(); }

void DictationControl::schedulePublish()
{
    // The recorder passes through passing states within one step (a start that first resets
    // its flags, "preparing" handing over to "recording"): announce where the step ended.
    if (isPublishPending_)
        return;
    isPublishPending_ = true;
    delegate_.scheduler().post(this, [this] {
        isPublishPending_ = false;
        publishChanges();
    });
}

void DictationControl::publishChanges()
{
    const bool recording = isRecording();
    const bool processing = isProcessing();
    const QString current = status();
    if (recording != lastRecording_) {
        lastRecording_ = recording;
        emit recordingChanged(recording);
    }
    if (processing != lastProcessing_) {
        lastProcessing_ = processing;
        emit processingChanged(processing);
    }
    if (current != lastStatus_) {
        lastStatus_ = current;
        emit statusChanged(current);
    }
}

void DictationControl::runToggle(const Reply& reply)
{
    // The reply goes out once: at the first alert (before it blocks), or when the step is done.
    auto pending = std::make_shared<Reply>(reply);
    auto answer = [pending](const Outcome& outcome) {
        if (!*pending)
            return;
        const Reply r = std::move(*pending);
        *pending = nullptr;
        r(outcome);
    };
    const QMetaObject::Connection alert =
        connect(&delegate_, &AppDelegate::warningShown, this, [answer](const QString& title, const QString& message) {
            answer({false, title + QStringLiteral(": ") + message});
        });

    const bool wasActive = isRecording() || isPreparing();
    const bool trusted = delegate_.accessibilityTrust().isProcessTrusted(false);
    const auto sessionBefore = delegate_.activeDictationSessionID();
    delegate_.toggleDictationSession();
    disconnect(alert);
    publishChanges();

    if (wasActive)
        answer({});
    else if (!trusted)
        answer({false, notTrustedReason(delegate_.accessibilityTrust())});
    else if (delegate_.activeDictationSessionID() != sessionBefore && (isRecording() || isPreparing()))
        answer({});
    else
        answer({false, recorder_ ? recorder_->statusText() : kNothingToStopReason});
}

void DictationControl::toggle(Reply reply) { runToggle(reply); }

void DictationControl::start(Reply reply)
{
    if (isRecording() || isPreparing()) {
        reply({false, kAlreadyRunningReason});
        return;
    }
    runToggle(reply);
}

void DictationControl::stop(Reply reply)
{
    if (!isRecording() && !isPreparing()) {
        reply({false, kNothingToStopReason});
        return;
    }
    runToggle(reply);
}

void DictationControl::cancel(Reply reply)
{
    if (!isRecording() && !isPreparing() && !isProcessing() && !delegate_.appState().isQuickMode()) {
        reply({false, kNothingToCancelReason});
        return;
    }
    delegate_.handleCancelAndClose();
    publishChanges();
    reply({});
}

} // namespace kelto
