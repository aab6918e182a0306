#pragma once

#include "platform/SpeechRecognition.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct ps_decoder_s;

namespace kelto::sphinx {

// The recogniser's own failures: the seam's, which the recording session tells apart.
inline const QString& kPocketSphinxErrorDomain = kSpeechRecognizerErrorDomain;
enum PocketSphinxErrorCode : long {
    kPocketSphinxModelUnavailable = kSpeechModelUnavailable,
    kPocketSphinxUtteranceFailed = kSpeechUtteranceFailed,
    kPocketSphinxDecodingFailed = kSpeechDecodingFailed,
    kPocketSphinxForeignRequest = kSpeechForeignRequest,
};

// Where the US English model lives (Debian's pocketsphinx-en-us).
struct PocketSphinxModel {
    QString acousticModel;
    QString languageModel;
    QString dictionary;
    static PocketSphinxModel installedUsEnglish();
    bool isInstalled() const;
};

// Audio handed from the capture thread to a decoding thread. Appending takes the lock only to
// move the copied samples in, so the audio thread never waits for decoding.
class PocketSphinxRequest final : public SpeechRecognitionRequest {
public:
    void append(const AudioBufferView& buffer) override;
    void endAudio() override;

    struct Chunk {
        std::vector<float> samples;
        double sampleRate = 0.0;
    };
    struct Intake {
        std::vector<Chunk> chunks;
        bool audioEnded = false;
        bool stopRequested = false;
        bool finishRequested = false;
    };
    // Decoding side: waits until there is audio or news, then takes everything.
    Intake take();
    bool stopRequested();
    void requestStop();
    void requestFinish();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Chunk> pending_;
    bool audioEnded_ = false;
    bool stopRequested_ = false;
    bool finishRequested_ = false;
};

class PocketSphinxRecognizer;

// Points where tests observe or hold the recogniser's threads. Empty members do nothing.
struct PocketSphinxHooks {
    // Loads a decoder (default: PocketSphinxRecognizer::loadDecoder).
    std::function<ps_decoder_s*(const PocketSphinxModel&)> load;
    // A decoding thread starts waiting for a decoder that is on its way to the pool.
    std::function<void()> waitingForDecoder;
    // A decoding thread is about to decode the audio it has taken.
    std::function<void()> decoding;
};

// One task's state, shared by the task and its decoding thread.
struct PocketSphinxJob;

// One utterance decoded on its own thread: partial results while speech goes on, a final result
// when speech ends in silence, when the audio ends, or when the task is asked to finish.
class PocketSphinxTask final : public SpeechRecognitionTask {
public:
    PocketSphinxTask(std::shared_ptr<PocketSphinxRecognizer> recognizer, std::shared_ptr<PocketSphinxJob> job);
    // Cancels and returns at once: the thread stops within one buffer's decoding, and the
    // recogniser joins it and takes its decoder back.
    ~PocketSphinxTask() override;
    // No report is made once this returns; the handler is released on the calling thread.
    void cancel() override;
    void finish() override;

private:
    std::shared_ptr<PocketSphinxRecognizer> recognizer_;
    std::shared_ptr<PocketSphinxJob> job_;
};

// The US English recogniser. Decoders are expensive to load, so finished tasks return theirs
// to a pool for the next request, and a request waits for a decoder already on its way to the
// pool (a preload, or the decoder of a cancelled task) rather than loading another. Pooled
// decoders stay until releaseIdleResources().
// Decoding threads outlive their tasks: a background thread joins each one when it ends.
class PocketSphinxRecognizer final : public SpeechRecognizer,
                                     public std::enable_shared_from_this<PocketSphinxRecognizer> {
public:
    explicit PocketSphinxRecognizer(PocketSphinxModel model, PocketSphinxHooks hooks = {});
    // Every task holds its recogniser, so all decoding threads have been asked to stop by now:
    // waits for them and frees the decoders.
    ~PocketSphinxRecognizer() override;

    QString localeIdentifier() const override { return QStringLiteral("en-US"); }
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                           ResultHandler handler) override;

    // Any thread, one load at a time. Null when the model does not load.
    static ps_decoder_s* loadDecoder(const PocketSphinxModel& model);
    // Loads one decoder ahead of the first request, on a thread of its own.
    void prewarm();
    // Frees the pooled decoders (tens of megabytes each); one on its way or in use stays.
    void releaseIdleResources() override;
    bool isLoadingModel() const override { return waitingForDecoder_.load() > 0; }

private:
    friend class PocketSphinxTask;

    void stop(PocketSphinxJob& job);
    void decode(PocketSphinxJob& job);
    // Null when the job was stopped first or the model does not load.
    ps_decoder_s* acquireDecoder(PocketSphinxJob& job);
    ps_decoder_s* takeOrLoadDecoder(PocketSphinxJob& job);
    void releaseDecoder(PocketSphinxJob& job, ps_decoder_s* decoder);
    ps_decoder_s* load();
    void startThread(std::function<void()> work);
    void joinThreads();

    PocketSphinxModel model_;
    PocketSphinxHooks hooks_;
    std::mutex mutex_;
    std::condition_variable poolChanged_;
    std::vector<ps_decoder_s*> idle_;
    int decodersOnTheirWay_ = 0; // being preloaded, or held by stopped jobs
    bool prewarmed_ = false;
    std::atomic<int> waitingForDecoder_{0}; // tasks that have no decoder yet
    std::condition_variable threadsChanged_;
    std::deque<std::thread> threads_; // started and not yet joined
    std::thread joiner_;
    bool closing_ = false;
};

// Recognisers by locale: "en-US" only, when its model is installed.
class PocketSphinxService final : public SpeechRecognitionService {
public:
    explicit PocketSphinxService(PocketSphinxModel model = PocketSphinxModel::installedUsEnglish());
    std::shared_ptr<SpeechRecognizer> recognizer(const QString& localeIdentifier) override;
    std::shared_ptr<SpeechRecognitionRequest> makeRequest(const SpeechRequestOptions& options) override;

private:
    PocketSphinxModel model_;
    std::shared_ptr<PocketSphinxRecognizer> usEnglish_;
};

} // namespace kelto::sphinx
