#pragma once

#include "recording/OfflineRecognitionSession.h"
#include "whisper/WhisperRecognizer.h"

namespace kelto {

// Creates one WhisperStreamingSession per offline dictation, ticker running.
class WhisperSessionFactory final : public OfflineSessionFactory {
public:
    // `recognizer` (normally WhisperEngine::shared()) must outlive the factory's sessions.
    explicit WhisperSessionFactory(WhisperRecognizer& recognizer) : recognizer_(recognizer) {}

    std::unique_ptr<OfflineRecognitionSession> create(const QString& model, const QString& language,
                                                      OfflineRecognitionSession::UpdateHandler update,
                                                      OfflineRecognitionSession::FailedHandler failed) override;

private:
    WhisperRecognizer& recognizer_;
};

} // namespace kelto
