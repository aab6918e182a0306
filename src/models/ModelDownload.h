#pragma once

#include "models/WhisperModel.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace kelto {

// Reports progress: fraction of the catalogue size (0 … 1) and the status text.
using DownloadProgress = std::function<void(double fraction, const QString& status)>;
// Reports the end, once: nothing for success, otherwise the text to show.
using DownloadCompletion = std::function<void(const std::optional<QString>& message)>;

struct DownloadLimits {
    long totalSeconds = 86400; // the whole transfer
    long stallSeconds = 60;    // no byte received for this long ends the transfer
    long connectSeconds = 60;
    // While bytes arrive, the partial body is made durable and the resume record rewritten
    // after this many new bytes or seconds, whichever comes first, so a crash or power loss
    // costs at most that much of the transfer.
    qint64 checkpointBytes = 32 * 1024 * 1024;
    double checkpointSeconds = 2.0;
};

// What the model store starts and pauses. ModelDownload is the real one.
class ModelTransfer {
public:
    virtual ~ModelTransfer() = default;
    virtual void start() = 0;
    virtual void pause() = 0;
};

// One transfer of one catalogue model over libcurl, on its own worker thread (the only thread
// that calls the callbacks). The body goes to id + ".partial" in the folder; an interruption
// leaves a resume record that the next ModelDownload of the same model continues from with
// Range + If-Range. Only a file of the exact size and digest becomes id + ".bin", followed by
// the marker id + ".verified". While the body arrives the resume record is rewritten now and
// then (after the bytes it counts are on disk), so even a killed process resumes.
class ModelDownload final : public ModelTransfer {
public:
    using Limits = DownloadLimits;

    ModelDownload(WhisperModel model, QString folder, DownloadProgress progress, DownloadCompletion completion,
                  QString baseUrl = WhisperModel::modelBaseUrl(), Limits limits = {});
    // Stops a running transfer, keeping its resume data, without calling back.
    ~ModelDownload() override;

    ModelDownload(const ModelDownload&) = delete;
    ModelDownload& operator=(const ModelDownload&) = delete;

    // Starts or resumes the transfer. Once.
    void start() override;
    // Stops the transfer and keeps resume data; completion then reports the pause.
    // Does nothing before start and after the end.
    void pause() override;

    const WhisperModel& model() const { return model_; }
    QString url() const { return url_; }

private:
    struct Transfer;
    void run();

    const WhisperModel model_;
    const QString folder_;
    const QString url_;
    const DownloadProgress progress_;
    const DownloadCompletion completion_;
    const Limits limits_;
    const bool allowPlainHttp_;

    void* multi_ = nullptr; // CURLM*, created by start so pause can wake it from any thread
    bool started_ = false;  // start and pause are called from the owner's thread
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> abandoned_{false};
    std::thread worker_;
};

} // namespace kelto
