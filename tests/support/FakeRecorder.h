#pragma once

#include "recording/DictationRecorder.h"
#include "support/Messages.h"

#include <QMetaMethod>
#include <QStringList>

namespace kelto::test {

// A recorder whose outcome the test decides. startRecording() does what `startOutcome` says;
// the test then moves it on with becomeRecording(), deliverLive(), finish() or fail().
// `calls` lists every command in order ("start", "stop", "cancel", "reset", ...).
class FakeRecorder final : public DictationRecorder {
public:
    enum class StartOutcome { prepare, recordAtOnce, failAtOnce };

    StartOutcome startOutcome = StartOutcome::prepare;
    QString failMessage = QStringLiteral("The microphone could not be started.");
    QStringList calls;

    void startRecording() override;
    void stopRecording() override;
    void cancelRecording() override;
    void resetTextBuffer() override;
    void syncManualEdit(const QString& text, std::optional<int> cursorLocation) override;
    void setCursor(const QString& text, int cursorLocation, int selectionLength) override;

    bool isRecording() const override { return recording_; }
    bool isPreparingToRecord() const override { return preparing_; }
    QString statusText() const override { return status_; }
    QString liveTranscription() const override { return live_; }
    float audioLevel() const override { return 0.0f; }
    QVector<float> frequencyBands() const override { return QVector<float>(6, 0.0f); }
    bool isFlushingFinalResult() const { return flushing_; }

    // The microphone came up.
    void becomeRecording();
    // A recogniser result.
    void deliverLive(const QString& text, int cursor);
    // The final text after a stop (delivered whether or not a stop happened, as a late result).
    void finish(const QString& text);
    void fail(const QString& message);
    void fallBack(const QString& message);

    // Whether anyone is connected to `signal`, e.g. &DictationRecorder::recordingFailed.
    template <typename Signal>
    bool isObserved(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

private:
    void setFlags(bool preparing, bool recording, bool flushing);

    bool recording_ = false;
    bool preparing_ = false;
    bool flushing_ = false;
    QString status_ = msg::recording::ready;
    QString live_;
};

} // namespace kelto::test
