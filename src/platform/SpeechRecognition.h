#pragma once

#include "platform/PlatformError.h"
#include "support/AudioBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

// The system recogniser's own failures, as its tasks report them. The recording session retries
// a recogniser that could not begin once before the first text, and counts the others.
inline const QString kSpeechRecognizerErrorDomain = QStringLiteral("Kelto.PocketSphinx");
enum SpeechRecognizerErrorCode : long {
    kSpeechModelUnavailable = 1, // the acoustic model, language model or dictionary did not load
    kSpeechUtteranceFailed = 2,  // the decoder refused to start an utterance
    kSpeechDecodingFailed = 3,   // the decoder rejected audio
    kSpeechForeignRequest = 4,   // the request was not made by this service
};

// How the recording session asks for recognition.
struct SpeechRequestOptions {
    bool shouldReportPartialResults = true;
    bool addsPunctuation = true;
    bool requiresOnDeviceRecognition = false;
    int taskHint = 1; // dictation
};

// A buffer-fed recognition request. append() is called on the audio thread and must not block;
// endAudio() on the main thread. After endAudio() further buffers are ignored.
class SpeechRecognitionRequest {
public:
    virtual ~SpeechRecognitionRequest() = default;
    virtual void append(const AudioBufferView& buffer) = 0;
    virtual void endAudio() = 0;
};

struct SpeechRecognitionResult {
    QString formattedString; // best transcription of the request's audio so far
    bool isFinal = false;
};

// A running recognition. Reports any number of times; cancel() and finish() come from the main
// thread. After cancel() no further report is made; finish() lets the recogniser deliver its final
// result for the audio received.
class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
    virtual void finish() = 0;
};

// A recogniser for one locale (PocketSphinx: the model set installed for it).
class SpeechRecognizer {
public:
    // Called on a recogniser thread with an optional result and an optional error (domain and
    // code of the recogniser's own). Must only hand the report over to the main thread.
    using ResultHandler =
        std::function<void(std::optional<SpeechRecognitionResult> result, std::optional<PlatformError> error)>;

    virtual ~SpeechRecognizer() = default;
    virtual QString localeIdentifier() const = 0;
    virtual std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                                   ResultHandler handler) = 0;
    // Frees what the recogniser keeps loaded between tasks (its models); the next task loads
    // them again. Tasks running now keep theirs.
    virtual void releaseIdleResources() {}
    // Whether a task still waits for the models it decodes with (a first load takes seconds, many
    // on a busy machine): it has not begun to listen, so its silence is no failure yet. Any thread.
    virtual bool isLoadingModel() const { return false; }
};

// The speech service: recognisers per locale, and requests.
class SpeechRecognitionService {
public:
    virtual ~SpeechRecognitionService() = default;
    // nullptr when no recogniser exists for `localeIdentifier` (e.g. "en-US", "fr-FR").
    virtual std::shared_ptr<SpeechRecognizer> recognizer(const QString& localeIdentifier) = 0;
    virtual std::shared_ptr<SpeechRecognitionRequest> makeRequest(const SpeechRequestOptions& options) = 0;
};

} // namespace kelto
