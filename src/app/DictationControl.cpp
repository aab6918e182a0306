/*
 * Turns remote commands into calls on the dictation controller, and the controller's and
 * recorder's signals into change signals. Start, stop and toggle share runToggle, which works out
 * the outcome by comparing the state before and after the controller's toggle, as that call
 * returns nothing. The getters read the live objects; the last* fields hold only what was last
 * announced. Recorder and processing signals lead to a posted publish, while runToggle and cancel
 * publish at once.
 */
#include "app/DictationControl.h"

#include "app/DictationController.h"
#include "platform/AccessibilityPermissions.h"
#include "recording/DictationRecorder.h"
#include "support/Messages.h"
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
        return msg::remote::notTrusted;
    // Paste is checked first, so its reason wins when both roads are blocked; a blocked road that
    // gives no reason is passed over.
    for (InputRoad road : {InputRoad::paste, InputRoad::clipboard}) {
        const RoadStatus& status = methods->status(road);
        if (status.works || status.reason.isEmpty())
            continue;
        QString why = status.reason;
        if (why.endsWith(QLatin1Char('.')))
            why.chop(1);
        return msg::remote::notTrustedBecause(why);
    }
    return msg::remote::notTrusted;
}

} // namespace

DictationControl::DictationControl(DictationController& controller, DictationRecorder* recorder, QObject* parent)
    : QObject(parent), controller_(controller), recorder_(recorder)
{
    // Seeded from the live state, so that the first publish announces only what changed since
    // construction.
    lastRecording_ = isRecording();
    lastProcessing_ = isProcessing();
    lastStatus_ = status();
    if (recorder_)
        connect(recorder_, &DictationRecorder::stateChanged, this, &DictationControl::schedulePublish);
    connect(&controller_, &DictationController::processingChanged, this, &DictationControl::schedulePublish);
    connect(&controller_.appState(), &AppState::textChanged, this,
            [this] { emit transcriptChanged(controller_.appState().text()); });
}

bool DictationControl::isRecording() const { return recorder_ && recorder_->isRecording(); }

bool DictationControl::isPreparing() const { return recorder_ && recorder_->isPreparingToRecord(); }

bool DictationControl::isProcessing() const { return controller_.isProcessing(); }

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

QString DictationControl::transcript() const { return controller_.appState().text(); }

void DictationControl::schedulePublish()
{
    // The recorder passes through passing states within one step (a start that first resets
    // its flags, "preparing" handing over to "recording"): announce where the step ended.
    if (isPublishPending_)
        return;
    isPublishPending_ = true;
    controller_.scheduler().post(this, [this] {
        // Cleared before publishing, so that a state change caused by a receiver can queue another
        // publish.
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
    // The connection below holds a copy of this lambda, so the copies share one Reply. It is
    // emptied before the call: a later or nested answer finds nothing to send.
    auto answer = [pending](const Outcome& outcome) {
        if (!*pending)
            return;
        const Reply r = std::move(*pending);
        *pending = nullptr;
        r(outcome);
    };
    const QMetaObject::Connection alert = connect(&controller_, &DictationController::warningShown, this,
                                                  [answer](const QString& title, const QString& message) {
                                                      answer({false, title + QStringLiteral(": ") + message});
                                                  });

    // Read before the toggle, which changes them. A start that gets as far as choosing a target
    // takes a new session ID, so an unchanged ID afterwards means that nothing began.
    const bool wasActive = isRecording() || isPreparing();
    const bool trusted = controller_.accessibilityTrust().isProcessTrusted(false);
    const auto sessionBefore = controller_.activeDictationSessionID();
    controller_.toggleDictationSession();
    disconnect(alert);
    publishChanges();

    // An active dictation was stopped or cancelled, which counts as done. A new ID alone does not
    // prove a start: if the recorder failed, it is idle again and its status text becomes the
    // reason.
    if (wasActive)
        answer({});
    else if (!trusted)
        answer({false, notTrustedReason(controller_.accessibilityTrust())});
    else if (controller_.activeDictationSessionID() != sessionBefore && (isRecording() || isPreparing()))
        answer({});
    else
        answer({false, recorder_ ? recorder_->statusText() : msg::remote::nothingToStop});
}

void DictationControl::toggle(Reply reply) { runToggle(reply); }

void DictationControl::start(Reply reply)
{
    // The toggle would stop a running dictation, so it must not be reached from here.
    if (isRecording() || isPreparing()) {
        reply({false, msg::remote::alreadyRunning});
        return;
    }
    runToggle(reply);
}

void DictationControl::stop(Reply reply)
{
    if (!isRecording() && !isPreparing()) {
        reply({false, msg::remote::nothingToStop});
        return;
    }
    runToggle(reply);
}

void DictationControl::cancel(Reply reply)
{
    // Quick mode counts on its own, since cancelling also leaves it and hides the pill when the
    // recorder is idle.
    if (!isRecording() && !isPreparing() && !isProcessing() && !controller_.appState().isQuickMode()) {
        reply({false, msg::remote::nothingToCancel});
        return;
    }
    controller_.handleCancelAndClose();
    // Receivers hear of the new state before the caller gets its reply; a publish still queued
    // then finds nothing left to announce.
    publishChanges();
    reply({});
}

} // namespace kelto
