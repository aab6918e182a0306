#include "whisper/WhisperSessionFactory.h"

#include "whisper/WhisperStreamingSession.h"

namespace kelto {

std::unique_ptr<OfflineRecognitionSession> WhisperSessionFactory::create(const QString& model, const QString& language,
                                                                         OfflineRecognitionSession::UpdateHandler update,
                                                                         OfflineRecognitionSession::FailedHandler failed)
{
    return std::make_unique<WhisperStreamingSession>(recognizer_, model, language, std::move(update),
                                                     std::move(failed), true);
}

} // namespace kelto
