/*
 * Hands each new session the factory's shared scheduler and recognizer, then adapts its audio
 * buffer's cannot-keep-up message.
 */
#include "whisper/WhisperSessionFactory.h"

#include "whisper/WhisperStreamingSession.h"

namespace kelto {

std::unique_ptr<OfflineRecognitionSession>
WhisperSessionFactory::create(const QString& model, const QString& language,
                              OfflineRecognitionSession::UpdateHandler update,
                              OfflineRecognitionSession::FailedHandler failed)
{
    // The trailing true makes the constructor schedule the tick and watch timers.
    auto session = std::make_unique<WhisperStreamingSession>(scheduler_, recognizer_, model, language,
                                                             std::move(update), std::move(failed), true);
    // Queried afresh per session; calling an unset std::function would throw
    // std::bad_function_call.
    if (modelsThatKeepUp_)
        session->audio().setCannotKeepUpMessage(msg::whisper::cannotKeepUpNaming(modelsThatKeepUp_()));
    return session;
}

} // namespace kelto
