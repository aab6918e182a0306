/*
 * Plays a dictation recorder as a small state machine driven by test calls. Commands are written
 * to `calls` before their state checks, so ignored ones show up in the log too. State changes go
 * through setFlags(), which stores all three flags before it signals; the status text is mostly
 * set ahead of that, so a directly connected slot reads matching values.
 */
#include "FakeRecorder.h"
#include "support/Messages.h"

namespace kelto::test {

void FakeRecorder::setFlags(bool preparing, bool recording, bool flushing)
{
    preparing_ = preparing;
    recording_ = recording;
    flushing_ = flushing;
    emit stateChanged();
}

void FakeRecorder::startRecording()
{
    calls << QStringLiteral("start");
    // Only preparing or recording blocks a start; one made while a final result is being flushed
    // goes ahead.
    if (recording_ || preparing_)
        return;
    switch (startOutcome) {
    case StartOutcome::prepare:
        status_ = msg::recording::startingMicrophone;
        setFlags(true, false, false);
        break;
    case StartOutcome::recordAtOnce:
        becomeRecording();
        break;
    case StartOutcome::failAtOnce:
        fail(failMessage);
        break;
    }
}

void FakeRecorder::becomeRecording()
{
    status_ = msg::recording::listening;
    setFlags(false, true, false);
}

void FakeRecorder::stopRecording()
{
    calls << QStringLiteral("stop");
    // A stop during preparation is logged but changes nothing, so the recorder stays in
    // preparation.
    if (!recording_)
        return;
    status_ = msg::recording::finishing;
    setFlags(false, false, true);
}

void FakeRecorder::cancelRecording()
{
    calls << QStringLiteral("cancel");
    if (!recording_ && !flushing_ && !preparing_)
        return;
    setFlags(false, false, false);
    live_.clear();
    emit liveTranscriptWithCursorUpdated(QString(), 0);
    // Set after both signals, so slots running during them still read the previous status.
    status_ = msg::recording::cancelled;
}

void FakeRecorder::resetTextBuffer()
{
    calls << QStringLiteral("reset");
    live_.clear();
    emit liveTranscriptWithCursorUpdated(QString(), 0);
}

void FakeRecorder::syncManualEdit(const QString& text, std::optional<int> cursorLocation)
{
    // A missing cursor is logged as -1: text "hi" without one gives "syncManualEdit:hi:-1". No
    // signal is sent for the edit.
    calls << QStringLiteral("syncManualEdit:%1:%2").arg(text).arg(cursorLocation.value_or(-1));
    live_ = text;
}

void FakeRecorder::setCursor(const QString& text, int cursorLocation, int selectionLength)
{
    calls << QStringLiteral("setCursor:%1:%2:%3").arg(text).arg(cursorLocation).arg(selectionLength);
}

void FakeRecorder::deliverLive(const QString& text, int cursor)
{
    live_ = text;
    emit liveTranscriptWithCursorUpdated(text, cursor);
}

void FakeRecorder::finish(const QString& text)
{
    status_ = msg::recording::stopped;
    // The flags drop before the final text goes out, so its receiver already sees an idle
    // recorder.
    setFlags(false, false, false);
    emit finalRecordingFinished(text);
}

void FakeRecorder::fail(const QString& message)
{
    // From an active state this also logs "cancel" and clears the live text. It must come before
    // the status is set, because cancelRecording() writes its own status. When idle, only
    // recordingFailed is emitted.
    if (recording_ || flushing_ || preparing_)
        cancelRecording();
    status_ = message;
    emit recordingFailed(message);
}

void FakeRecorder::fallBack(const QString& message) { emit audioModeFallback(message); }

} // namespace kelto::test
