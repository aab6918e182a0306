/*
 * Imitates a speech recognition service whose results come from the test. The service hands out
 * recognisers by locale and records the requests and tasks made through it. Each task's state is
 * shared between the service and a thin proxy given to the recorder: the recorder's cancel and
 * finish calls reach that state, and results the test delivers go back through the stored handler.
 */
#pragma once

#include "platform/SpeechRecognition.h"

#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace kelto::test {

// Counts the audio appended to one request and notes when it ends. The fields are atomic because
// audio may arrive on a different thread from the one the test reads on. Buffers appended after
// endAudio() are still counted, which lets a test notice them.
class FakeSpeechRequest final : public SpeechRecognitionRequest {
public:
    explicit FakeSpeechRequest(SpeechRequestOptions options) : options(options) {}
    void append(const AudioBufferView& buffer) override
    {
        buffers.fetch_add(1);
        frames.fetch_add(buffer.frameCount);
    }
    void endAudio() override { ended = true; }

    const SpeechRequestOptions options;
    std::atomic<int> buffers{0};
    std::atomic<long> frames{0};
    std::atomic<bool> ended{false};
};

// The state of one recognition task; the recorder holds a proxy, the test the state, so a test
// can still deliver through a task the recorder already dropped.
class FakeSpeechTask final : public SpeechRecognitionTask {
public:
    FakeSpeechTask(QString locale, std::shared_ptr<SpeechRecognitionRequest> request,
                   SpeechRecognizer::ResultHandler handler)
        : locale(std::move(locale)), request(std::move(request)), handler(std::move(handler))
    {
    }
    // Only sets a flag: the handler is not called, and later deliveries are not blocked, so a test
    // can send a late result to a cancelled task.
    void cancel() override { cancelled = true; }
    void finish() override { finished = true; }

    // Reports as the recogniser's thread would (the handler only schedules work).
    void deliver(std::optional<SpeechRecognitionResult> result, std::optional<PlatformError> error = std::nullopt)
    {
        // Runs the handler on the calling thread before returning. It is not used up, so several
        // partials can be followed by a final or a failure.
        handler(std::move(result), std::move(error));
    }
    void partial(const QString& text) { deliver(SpeechRecognitionResult{text, false}); }
    // `final` is a keyword only in certain positions, so it is a valid method name here.
    void final(const QString& text) { deliver(SpeechRecognitionResult{text, true}); }
    void fail(const QString& domain, long code, const QString& message = QStringLiteral("failure"))
    {
        deliver(std::nullopt, PlatformError{domain, code, message});
    }

    const QString locale;
    const std::shared_ptr<SpeechRecognitionRequest> request;
    const SpeechRecognizer::ResultHandler handler;
    bool cancelled = false;
    bool finished = false;
};

// Recognisers for the locales listed in `locales`; every request and task is kept for tests.
class FakeSpeechService final : public SpeechRecognitionService {
public:
    QStringList locales{QStringLiteral("en-US")};
    std::vector<std::shared_ptr<FakeSpeechRequest>> requests;
    std::vector<std::shared_ptr<FakeSpeechTask>> tasks;
    int idleReleases = 0;      // releaseIdleResources() calls on its recognisers
    bool loadingModel = false; // what its recognisers' isLoadingModel() answers

    std::shared_ptr<SpeechRecognizer> recognizer(const QString& localeIdentifier) override;
    // Kept under its concrete type so the test can read the counters and options, while the caller
    // sees only the interface.
    std::shared_ptr<SpeechRecognitionRequest> makeRequest(const SpeechRequestOptions& options) override
    {
        auto request = std::make_shared<FakeSpeechRequest>(options);
        requests.push_back(request);
        return request;
    }
    // Null until a task has been created; otherwise owned by `tasks`, so do not keep it after
    // clearing that list.
    FakeSpeechTask* lastTask() const { return tasks.empty() ? nullptr : tasks.back().get(); }
};

// Holds no test state of its own: tasks, release counts and the loading answer live in the
// service, shared by its recognisers. It keeps a plain reference, so the service must outlive it.
class FakeSpeechRecognizer final : public SpeechRecognizer {
public:
    FakeSpeechRecognizer(FakeSpeechService& service, QString locale) : service_(service), locale_(std::move(locale)) {}
    QString localeIdentifier() const override { return locale_; }
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request,
                                                           ResultHandler handler) override
    {
        auto task = std::make_shared<FakeSpeechTask>(locale_, std::move(request), std::move(handler));
        service_.tasks.push_back(task);
        return std::make_unique<Proxy>(task);
    }
    void releaseIdleResources() override { ++service_.idleReleases; }
    bool isLoadingModel() const override { return service_.loadingModel; }

private:
    // Forwards to the shared task. Destroying the proxy neither cancels nor finishes anything, so
    // the flags show only explicit calls.
    struct Proxy final : SpeechRecognitionTask {
        explicit Proxy(std::shared_ptr<FakeSpeechTask> task) : task(std::move(task)) {}
        void cancel() override { task->cancel(); }
        void finish() override { task->finish(); }
        std::shared_ptr<FakeSpeechTask> task;
    };
    FakeSpeechService& service_;
    QString locale_;
};

// Defined down here because it needs the complete FakeSpeechRecognizer, and inline because several
// source files may include this header.
inline std::shared_ptr<SpeechRecognizer> FakeSpeechService::recognizer(const QString& localeIdentifier)
{
    // The match is exact and case-sensitive: with the default list "en-US" gets a recogniser,
    // while "en-GB" and "en-us" get null.
    if (!locales.contains(localeIdentifier))
        return nullptr;
    return std::make_shared<FakeSpeechRecognizer>(*this, localeIdentifier);
}

} // namespace kelto::test
