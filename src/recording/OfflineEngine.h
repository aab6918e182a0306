#pragma once

#include "support/AudioBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

// What the recording session needs of the offline engine, which sits a layer above and
// implements these: load a model file once and free it, and make one session per dictation.

// Load and free a model. WhisperEngine implements it (the model store uses it too); tests use
// a fake.
class ModelEngine {
public:
    virtual ~ModelEngine() = default;
    // Loads `modelPath` on the engine's executor; `done` runs on the main thread with an error
    // message (a WhisperFailure's text) or nothing on success.
    virtual void prepare(const QString& modelPath, std::function<void(std::optional<QString> error)> done) = 0;
    virtual void unload() = 0;
};

// Receives microphone buffers on the capture thread. Must not block.
class OfflineAudioSink {
public:
    virtual ~OfflineAudioSink() = default;
    virtual void append(const AudioBufferView& buffer) = 0;
};

// One offline dictation: buffers in, provisional and committed text out.
//
// update(text, commit): with commit false, `text` is the provisional transcript of all
// uncommitted speech and replaces the previous one; with commit true it is final for the audio
// just discarded; update("", true) withdraws the provisional text.
// failed(message): an error the recording session reports.
//
// Main thread, except audio().append on the capture thread.
class OfflineRecognitionSession {
public:
    using UpdateHandler = std::function<void(const QString& text, bool commit)>;
    using FailedHandler = std::function<void(const QString& message)>;
    // Called once on the main thread. `cancelled` when the session was cancelled (silent);
    // otherwise `errorMessage` holds a failure, or is empty on success.
    struct FinishResult {
        bool cancelled = false;
        std::optional<QString> errorMessage;
        bool ok() const { return !cancelled && !errorMessage; }
    };
    using FinishHandler = std::function<void(const FinishResult& result)>;

    virtual ~OfflineRecognitionSession() = default;
    virtual OfflineAudioSink& audio() = 0;
    // Flushes the remaining audio with final decodes, then calls `done`.
    virtual void finish(FinishHandler done) = 0;
    // Does not wait; no update follows.
    virtual void cancel() = 0;
};

// Creates sessions; the recorder holds one (a fake in tests).
class OfflineSessionFactory {
public:
    virtual ~OfflineSessionFactory() = default;
    // `model` is the model file's path; `language` a language code such as "en".
    virtual std::unique_ptr<OfflineRecognitionSession> create(const QString& model, const QString& language,
                                                              OfflineRecognitionSession::UpdateHandler update,
                                                              OfflineRecognitionSession::FailedHandler failed) = 0;
};

} // namespace kelto
