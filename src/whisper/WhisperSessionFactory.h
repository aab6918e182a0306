#pragma once

#include "recording/OfflineEngine.h"
#include "whisper/WhisperRecognizer.h"

#include <QStringList>

#include <functional>

namespace kelto {

class Scheduler;

// Creates one WhisperStreamingSession per offline dictation, ticker running.
class WhisperSessionFactory final : public OfflineSessionFactory {
public:
    // `recognizer` (the application's WhisperEngine) must outlive the factory's sessions.
    // `modelsThatKeepUp`: display names of the catalogue models that keep up on this machine, for
    // the message when decoding falls behind; may be empty.
    WhisperSessionFactory(Scheduler& scheduler, WhisperRecognizer& recognizer,
                          std::function<QStringList()> modelsThatKeepUp = {})
        : scheduler_(scheduler), recognizer_(recognizer), modelsThatKeepUp_(std::move(modelsThatKeepUp))
    {
    }

    std::unique_ptr<OfflineRecognitionSession> create(const QString& model, const QString& language,
                                                      OfflineRecognitionSession::UpdateHandler update,
                                                      OfflineRecognitionSession::FailedHandler failed) override;

private:
    Scheduler& scheduler_;
    WhisperRecognizer& recognizer_;
    std::function<QStringList()> modelsThatKeepUp_;
};

} // namespace kelto
