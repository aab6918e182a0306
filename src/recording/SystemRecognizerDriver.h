#pragma once

#include "platform/PlatformError.h"
#include "platform/SpeechRecognition.h"
#include "recording/RecognitionDriver.h"
#include "support/Scheduler.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

class AudioCaptureBridge;

// Drives the system recogniser: a recogniser for the dictation language, a chain of buffer-fed
// requests, its results and errors (RecognitionErrors.h decides what an error means), and the
// short wait for its final result after a stop.
//
// Main thread, except the recogniser's result handler (its own thread), which only hands the
// report to the main thread. Reports of a superseded request are recognised by the session ID
// and dropped.
class SystemRecognizerDriver final : public QObject, public RecognitionDriver {
    Q_OBJECT
public:
    struct Services {
        Scheduler& scheduler;
        SpeechRecognitionService& speech;
        AudioCaptureBridge& bridge;
        RecognitionHost& host;
        // The dictation language, e.g. "en-US".
        std::function<QString()> selectedLanguageLocale;
    };

    explicit SystemRecognizerDriver(Services services, QObject* parent = nullptr);
    // The task is cancelled: no report follows.
    ~SystemRecognizerDriver() override;

    std::optional<QString> refusal() override;
    void prepare(std::function<void(std::optional<QString> failure)> done) override { done(std::nullopt); }
    void startRequest() override;
    void endRequest(bool cancelTask) override;
    void finish(const QUuid& sessionID) override;
    void release() override;
    void cancel() override;

    // Picks the recogniser of the dictation language, else of "en-US", else keeps the previous.
    void updateRecognizerLocale();
    bool hasRecognizer() const { return speechRecognizer_ != nullptr; }
    // The recogniser still loads its models (it cannot have answered yet).
    bool isLoadingModel() const { return speechRecognizer_ && speechRecognizer_->isLoadingModel(); }
    QString recognizerLocale() const;
    // Frees the recogniser's models until the next request.
    void releaseIdleResources();

    // Counted errors since the last result (see recognitionErrorsExceedThreshold).
    int consecutiveErrorCount() const { return consecutiveErrorCount_; }
    void resetErrorCount() { consecutiveErrorCount_ = 0; }

    // One delivery of the recogniser, on the main thread.
    void handleRecognitionCallback(const std::optional<SpeechRecognitionResult>& result,
                                   const std::optional<PlatformError>& error,
                                   const std::shared_ptr<SpeechRecognizer>& recognizer, const QUuid& sessionID);

private:
    // Whether the delivery goes on to the result's finality.
    bool handleError(const PlatformError& error, const std::shared_ptr<SpeechRecognizer>& recognizer);

    Scheduler& scheduler_;
    SpeechRecognitionService& speech_;
    AudioCaptureBridge& bridge_;
    RecognitionHost& host_;
    std::function<QString()> selectedLanguageLocale_;

    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
    std::shared_ptr<SpeechRecognitionRequest> recognitionRequest_;
    std::unique_ptr<SpeechRecognitionTask> recognitionTask_;
    // The wait for the final result after a stop.
    TaskHandle finalizationTask_;
    int consecutiveErrorCount_ = 0;
    std::optional<QDateTime> lastErrorTimestamp_; // none: the distant past
};

} // namespace kelto
