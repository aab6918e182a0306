#pragma once

// The live transcript around the user's cursor: committed text before the insertion point
// (`insertionPrefix`), the recogniser's utterance in progress (`currentActiveUtterance`) and the
// text after the insertion point (`insertionSuffix`).
//
// A text model and nothing more: it knows no recogniser, no clock and no recording state.
// Every feed or edit it is given is applied; deciding whether a delivery still counts is the
// caller's job.
//
// How the recorder uses it
// ------------------------
// `AudioRecorderManager` owns one composer for its whole life and decides everything around it:
//   - Session checks. Each recognition request carries the recorder's `activeSessionID`; the
//     recorder drops a delivery of an older session before it reaches the composer, and drops
//     offline updates that arrive while it is neither recording nor flushing the final result.
//     Edits, cursor moves and resets renew the ID, so results already in flight are ignored.
//   - Restarts. After an edit or cursor move while recording, the recorder ends the current
//     request and starts a new one 200 ms after the last move; after a final result it restarts
//     after 120 ms. Both share one pending task, so one restart at most is ever pending.
//   - Publication. The composer emits published(text, cursor) after each recogniser feed and
//     after resetTextBuffer(); the recorder turns it into its own liveTranscriptWithCursorUpdated
//     and liveTranscriptUpdated signals, in that order.
//
// Calls the recorder makes:
//   - a non-empty trimmed system result of the current session: feedSystemRecognizerResult();
//     a final result while recording then calls commitCurrentUtteranceIntoPrefix().
//   - an offline session's update of the current session: feedOfflineUpdate().
//   - the recogniser error 203, switchLanguageLive and the microphone recovery:
//     commitCurrentUtteranceIntoPrefix().
//   - startRecording: clearWithoutPublishing(); cancelRecording and resetTextBuffer:
//     resetTextBuffer().
//   - finalizeRecordingIfNeeded delivers finalText().
//   - the pill's edits: setCursor() and syncManualEdit().
//
// Main thread only. Positions and lengths are UTF-16 code units.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelto {

class CustomWordReplacer;
struct SpokenCommandTable;

class TranscriptComposer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString liveTranscription READ liveTranscription NOTIFY liveTranscriptionChanged)

public:
    explicit TranscriptComposer(QObject* parent = nullptr);
    ~TranscriptComposer() override;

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
    // belongs to neither piece, so the next words replace it. Publishes nothing.
    void setCursor(const QString& text, qsizetype cursorLocation, qsizetype selectionLength);
    // The user edited the transcript; the caret is at `cursorLocation`, or at the end when absent.
    // The shown text becomes `text`; nothing is published.
    void syncManualEdit(const QString& text, std::optional<qsizetype> cursorLocation = std::nullopt);
    // Empties the buffer and publishes ("", 0).
    void resetTextBuffer();
    // Empties the buffer without publishing (start of a recording).
    void clearWithoutPublishing();

    // A trimmed result of the system recogniser; an empty one changes nothing.
    void feedSystemRecognizerResult(const QString& text);
    // An offline session's update: `text` replaces the active utterance as delivered, and is
    // committed when `isFinal`.
    void feedOfflineUpdate(const QString& text, bool isFinal);

    // The text a finished recording delivers.
    QString finalText() const;

    // Spoken formatting commands ("new line", "comma", "scratch that") in each utterance, from
    // `table`; null: none. Words of `keep` (the user's own words) are never taken as commands.
    // Both must outlive their use; the table is one of the built-in ones.
    void setSpokenCommands(const SpokenCommandTable* table, std::shared_ptr<const CustomWordReplacer> keep = {});
    // Dictated utterances still in the text as they were dictated, oldest first: what "scratch
    // that" can remove. Ranges in prefix + suffix.
    struct Utterance {
        qsizetype start;
        qsizetype end;
    };
    const std::vector<Utterance>& utterances() const { return utterances_; }

signals:
    void liveTranscriptionChanged(const QString& text);
    // After every recogniser feed and reset, once liveTranscription() holds `text`. `cursor` is
    // a UTF-16 offset into `text`.
    void published(const QString& text, int cursor);

private:
    struct Cleaned {
        QString text;
        int scratches = 0;
        bool gluesLeft = false;
        bool gluesRight = false;
    };
    // Duplicates and technical terms, after the spoken commands when `withCommands`.
    Cleaned clean(const QString& text, bool withCommands) const;
    // What is shown: the text, the cursor and where the dictated utterances are in it (the
    // active one last, if any).
    struct Composition {
        QString full;
        qsizetype cursor = 0;
        std::vector<Utterance> utterances;
    };
    Composition compose() const;
    // The user changed the shown text to `text`: utterances the change touched become the
    // user's text; the others move with the text.
    void followEdit(const QString& text);

    void publish();
    void setLiveTranscription(const QString& text);
    void setPrefix(QString prefix);
    const QString& normalizedPrefix() const;

    QString insertionPrefix_;
    QString insertionSuffix_;
    QString currentActiveUtterance_;
    QString liveTranscription_;

    // The technical-term pass over the prefix, kept until the prefix changes: publication runs
    // on every partial result while the prefix stays the same.
    mutable std::optional<QString> normalizedPrefix_;

    const SpokenCommandTable* spokenCommands_ = nullptr;
    std::shared_ptr<const CustomWordReplacer> keepWords_;
    std::vector<Utterance> utterances_;
    // The prefix ends with a mark that attaches to what follows ("(", a line break).
    bool prefixGluesRight_ = false;
};

} // namespace kelto
