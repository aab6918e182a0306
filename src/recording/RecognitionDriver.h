#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace kelto {

class TranscriptComposer;

// What a recogniser's driver needs of the recording session that owns it: the session's state,
// the transcript, and the steps the session carries out on the driver's word. Main thread only.
class RecognitionHost {
public:
    virtual bool isRecording() const = 0;
    virtual bool isFlushingFinalResult() const = 0;
    // Every request carries the ID it was started with; deliveries with another are stale.
    virtual const QUuid& activeSessionID() const = 0;
    virtual QUuid renewSession() = 0;
    virtual TranscriptComposer& transcript() = 0;

    virtual bool hasProducedRecognitionText() const = 0;
    virtual bool hasRetriedInitialRecognition() const = 0;
    // Non-empty text arrived for the current request; `endsStartup`: the start-up watch is over.
    virtual void recognitionTextArrived(bool endsStartup) = 0;
    // The recogniser ended the utterance while recording: commit it and start the next request.
    virtual void utteranceEnded() = 0;
    // The one silent retry of a request that never produced text.
    virtual void retryInitialRecognition() = 0;
    // Too many errors too fast: the request is not restarted.
    virtual void pauseListening() = 0;
    // A line about recogniser problems for the console.
    virtual void printConsoleLine(const QString& line) = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void failRecording(const QString& message) = 0;
    virtual void finalizeRecordingIfNeeded(const QUuid& sessionID) = 0;

protected:
    ~RecognitionHost() = default;
};

// One recogniser as the recording session drives it: readied once per recording, then a chain
// of requests fed by the capture bridge, a flush after the stop, and the end.
// Main thread only.
class RecognitionDriver {
public:
    virtual ~RecognitionDriver() = default;

    // Why a recording with this recogniser cannot start at all, if it cannot: the offline model is
    // asked before the permission wait, the system recogniser after it.
    virtual std::optional<QString> refusal() = 0;
    // Readies the recogniser for a recording; `done` runs on the main thread with the user's
    // message of a failure, or nothing. May run before prepare returns.
    virtual void prepare(std::function<void(std::optional<QString> failure)> done) = 0;
    // A new request fed with the microphone's audio; renews the session ID once one runs.
    virtual void startRequest() = 0;
    // Ends the current request: the bridge stops feeding it; `cancelTask` drops its results.
    virtual void endRequest(bool cancelTask) = 0;
    // The recording stopped and the bridge feeds no more: the audio received is recognised to
    // the end, and the session's
    // finalizeRecordingIfNeeded(`sessionID`) (or failRecording) follows.
    virtual void finish(const QUuid& sessionID) = 0;
    // The final text went out: what the request holds is let go.
    virtual void release() = 0;
    // Everything ends without a result.
    virtual void cancel() = 0;
};

} // namespace kelto
