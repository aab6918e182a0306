#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

namespace kelto {

// The recording session as the dictation controller and the pill see it: three commands, the
// transcript buffer operations, the observable state and the outcome callbacks.
// `AudioRecorderManager` implements it; tests use a scriptable fake.
//
// Observing: the implementation emits stateChanged() after any of the observable values below
// changed (one signal for all of them keeps the interface small; observers re-read what they
// show). Callbacks are plain optional fields, set by their one owner (the controller sets all
// but onLiveTranscriptUpdated). Everything runs on the main thread.
class DictationRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DictationRecorder() override = default;

    // Commands.
    // Returns at once: afterwards isRecording() or isPreparingToRecord() is true if a start is
    // under way; both false means it failed at once (reported through onRecordingFailed).
    virtual void startRecording() = 0;
    // Ends capture; the final text arrives later through onFinalRecordingFinished.
    virtual void stopRecording() = 0;
    // Abandons the recording without delivering text.
    virtual void cancelRecording() = 0;

    // Transcript buffer.
    // Empties the buffer; fires onLiveTranscriptWithCursorUpdated("", 0).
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

    // Callbacks (main thread).
    std::function<void(const QString& text)> onLiveTranscriptUpdated;
    // `cursor` is a UTF-16 offset into `text`.
    std::function<void(const QString& text, int cursor)> onLiveTranscriptWithCursorUpdated;
    // Called once per stop with the final text (possibly empty).
    std::function<void(const QString& text)> onFinalRecordingFinished;
    // The user-facing message of a failed recording.
    std::function<void(const QString& message)> onRecordingFailed;
    // Audio fell back from voice processing; the message is shown as a banner.
    std::function<void(const QString& message)> onAudioModeFallback;

signals:
    void stateChanged();
};

} // namespace kelto
