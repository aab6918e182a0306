#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

namespace kelto {

// The recording session as the dictation controller and the pill see it: three commands, the
// transcript buffer operations, the observable state and the outcome signals.
// `AudioRecorderManager` implements it; tests use a scriptable fake.
//
// Observing: the implementation emits stateChanged() after any of the observable values below
// changed (one signal for all of them keeps the interface small; observers re-read what they
// show). Outcomes are signals too; owners connect with a context object, so a connection ends
// with its owner. Everything runs on the main thread.
class DictationRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DictationRecorder() override = default;

    // Commands.
    // Returns at once: afterwards isRecording() or isPreparingToRecord() is true if a start is
    // under way; both false means it failed at once (reported through recordingFailed).
    virtual void startRecording() = 0;
    // Ends capture; the final text arrives later through finalRecordingFinished.
    virtual void stopRecording() = 0;
    // Abandons the recording without delivering text.
    virtual void cancelRecording() = 0;

    // Transcript buffer.
    // Empties the buffer; emits liveTranscriptWithCursorUpdated("", 0).
    virtual void resetTextBuffer() = 0;
    // The user typed into the transcript. `cursorLocation` (UTF-16 offset) absent: end of text.
    virtual void syncManualEdit(const QString& text, std::optional<int> cursorLocation) = 0;
    // The user moved the caret or selected text in `text`.
    virtual void setCursor(const QString& text, int cursorLocation, int selectionLength) = 0;

    // Observable state.
    virtual bool isRecording() const = 0;
    virtual bool isPreparingToRecord() const = 0;
    virtual QString statusText() const = 0;
    virtual QString liveTranscription() const = 0;
    virtual float audioLevel() const = 0;
    // Six band levels 0..1.
    virtual QVector<float> frequencyBands() const = 0;

signals:
    void stateChanged();
    // The live transcript changed: first liveTranscriptWithCursorUpdated, then
    // liveTranscriptUpdated. `cursor` is a UTF-16 offset into `text`.
    void liveTranscriptWithCursorUpdated(const QString& text, int cursor);
    void liveTranscriptUpdated(const QString& text);
    // Once per stop with the final text (possibly empty).
    void finalRecordingFinished(const QString& text);
    // The user-facing message of a failed recording.
    void recordingFailed(const QString& message);
    // Audio fell back from voice processing; the message is shown as a banner.
    void audioModeFallback(const QString& message);
};

} // namespace kelto
