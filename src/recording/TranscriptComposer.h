#pragma once

// The live transcript around the user's cursor: committed text before the insertion point
// (`insertionPrefix`), the recogniser's utterance in progress (`currentActiveUtterance`) and the
// text after the insertion point (`insertionSuffix`).
//
// How the recorder drives it
// --------------------------
// `AudioRecorderManager` owns one composer for its whole life and sets `hooks` once:
//   - activeSessionID / renewActiveSessionID: the recorder's `activeSessionID`. The feeds drop a
//     delivery whose ID differs; setCursor, syncManualEdit and resetTextBuffer renew it.
//   - isRecording / isFlushingFinalResult: read by the offline feed and the debounced restart.
//   - markRecognitionTextProduced: the offline feed sets `hasProducedRecognitionText`.
//   - endRecognitionRequest: first half of the debounced restart after an edit or cursor move:
//     cancel `recognitionTask`, end the audio of `recognitionRequest`, drop it, and
//     `audioBridge.configure(none, false, none)`.
//   - startSpeechRecognitionRequest: second half, run 200 ms later on the scheduler if the
//     recorder is still recording.
// The pending delayed restart lives in restartRecognitionDebounceTask(); the recorder's 120 ms
// restart after a final result cancels and replaces the same handle, so one restart at most is
// ever pending.
//
// Calls the recorder makes:
//   - handleRecognitionCallback, after its own checks, gives a non-empty trimmed system result to
//     feedSystemRecognizerResult(); a final result while recording then calls
//     commitCurrentUtteranceIntoPrefix() and restarts.
//   - each offline session's `update` callback forwards to feedOfflineUpdate().
//   - the recogniser error 203, switchLanguageLive and recoverMicrophone call
//     commitCurrentUtteranceIntoPrefix().
//   - startRecording calls clearWithoutPublishing(); cancelRecording and the controller call
//     resetTextBuffer().
//   - finalizeRecordingIfNeeded delivers finalText().
//   - the pill's edits arrive through setCursor() and syncManualEdit().
// onLiveTranscriptWithCursorUpdated and onLiveTranscriptUpdated are the recorder's callbacks of
// the same names; the recorder forwards them (or lets the controller set them here).
//
// Main thread only. Positions and lengths are UTF-16 code units.

#include "support/Scheduler.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace kelto {

class TranscriptComposer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString liveTranscription READ liveTranscription NOTIFY liveTranscriptionChanged)

public:
    // Delay between the last edit or cursor move and the new recognition request.
    static constexpr double kEditRestartDelaySeconds = 0.2;

    // What the composer asks of its owner. Absent hooks mean: no session check, not recording,
    // not flushing, nothing to end or start.
    struct Hooks {
        std::function<QUuid()> activeSessionID;
        std::function<void()> renewActiveSessionID;
        std::function<bool()> isRecording;
        std::function<bool()> isFlushingFinalResult;
        std::function<void()> markRecognitionTextProduced;
        std::function<void()> endRecognitionRequest;
        std::function<void()> startSpeechRecognitionRequest;
    };

    explicit TranscriptComposer(Scheduler& scheduler = Scheduler::main(), QObject* parent = nullptr);
    ~TranscriptComposer() override;

    Hooks hooks;
    // Called after every publication and by resetTextBuffer, in this order.
    std::function<void(const QString& text, int cursor)> onLiveTranscriptWithCursorUpdated;
    std::function<void(const QString& text)> onLiveTranscriptUpdated;

    const QString& insertionPrefix() const { return insertionPrefix_; }
    const QString& insertionSuffix() const { return insertionSuffix_; }
    const QString& currentActiveUtterance() const { return currentActiveUtterance_; }
    // The last published full text.
    const QString& liveTranscription() const { return liveTranscription_; }

    // The full text and the insertion offset (right after the active text). Changes nothing.
    std::pair<QString, int> buildFullTranscriptWithCursor() const;
    // Folds the active utterance, cleaned, into the prefix and empties it.
    void commitCurrentUtteranceIntoPrefix();

    // The user moved the caret or selected text in `text` (what the pill shows). The selection
    // belongs to neither piece, so the next words replace it.
    void setCursor(const QString& text, qsizetype cursorLocation, qsizetype selectionLength);
    // The user edited the transcript; the caret is at `cursorLocation`, or at the end when absent.
    void syncManualEdit(const QString& text, std::optional<qsizetype> cursorLocation = std::nullopt);
    // Empties the buffer and publishes ("", 0).
    void resetTextBuffer();
    // Empties the buffer without calling the callbacks (start of a recording).
    void clearWithoutPublishing();

    // A non-empty, trimmed result of the system recogniser for the request `sessionID`.
    void feedSystemRecognizerResult(const QString& text, const QUuid& sessionID);
    // An offline session's update for the request `sessionID`.
    void feedOfflineUpdate(const QString& text, bool isFinal, const QUuid& sessionID);

    // The text a finished recording delivers.
    QString finalText() const;

    // The pending delayed restart, shared with the recorder's own restart.
    TaskHandle& restartRecognitionDebounceTask() { return restartRecognitionDebounceTask_; }

signals:
    void liveTranscriptionChanged(const QString& text);

private:
    bool isCurrentSession(const QUuid& sessionID) const;
    bool isRecording() const;
    void publish();
    void setLiveTranscription(const QString& text);
    void setPrefix(QString prefix);
    void renewSessionID();
    void scheduleDebouncedRestart();
    const QString& normalizedPrefix() const;

    Scheduler& scheduler_;
    QString insertionPrefix_;
    QString insertionSuffix_;
    QString currentActiveUtterance_;
    QString liveTranscription_;
    TaskHandle restartRecognitionDebounceTask_;

    // The technical-term pass over the prefix, kept until the prefix changes: publication runs
    // on every partial result while the prefix stays the same.
    mutable std::optional<QString> normalizedPrefix_;
};

} // namespace kelto
