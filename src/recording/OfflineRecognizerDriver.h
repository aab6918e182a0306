#pragma once

#include "recording/ModelSelection.h"
#include "recording/OfflineEngine.h"
#include "recording/RecognitionDriver.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

class AudioCaptureBridge;

// Drives the offline engine: the recording's model, loaded before the microphone starts, and one
// streaming session per request, fed by the capture bridge, whose final decode after a stop
// brings the final text.
//
// Main thread only; the session's audio sink is fed on the capture thread. Updates of a
// superseded session are recognised by the session ID and dropped.
class OfflineRecognizerDriver final : public QObject, public RecognitionDriver {
    Q_OBJECT
public:
    struct Services {
        ModelSelection& models;
        ModelEngine& modelEngine;
        OfflineSessionFactory& sessions;
        AudioCaptureBridge& bridge;
        RecognitionHost& host;
        // The dictation language, e.g. "en-US".
        std::function<QString()> selectedLanguageLocale;
    };

    explicit OfflineRecognizerDriver(Services services, QObject* parent = nullptr);
    // The session is cancelled: no update follows.
    ~OfflineRecognizerDriver() override;

    // The model of the recording about to start, read from the model store's selection.
    void setSessionWhisperModel(std::optional<SelectedWhisperModel> model) { sessionWhisperModel_ = std::move(model); }
    const std::optional<SelectedWhisperModel>& sessionWhisperModel() const { return sessionWhisperModel_; }

    std::optional<QString> refusal() override;
    void prepare(std::function<void(std::optional<QString> failure)> done) override;
    void startRequest() override;
    void endRequest(bool cancelTask) override;
    void finish(const QUuid& sessionID) override;
    void release() override;
    void cancel() override;

private:
    // The selected model's file.
    QString modelPath() const;
    void handleUpdate(const QString& text, bool commit, const QUuid& sessionID);

    ModelSelection& models_;
    ModelEngine& modelEngine_;
    OfflineSessionFactory& sessions_;
    AudioCaptureBridge& bridge_;
    RecognitionHost& host_;
    std::function<QString()> selectedLanguageLocale_;

    std::optional<SelectedWhisperModel> sessionWhisperModel_;
    std::shared_ptr<OfflineRecognitionSession> whisperSession_;
};

} // namespace kelto
