#pragma once

#include "whisper/WhisperCancellation.h"
#include "whisper/WhisperFailure.h"
#include "whisper/WhisperRuntime.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

// What a streaming session needs of the engine: find the speech in a window of 16 kHz mono
// samples and turn it into text. Called on the main thread; `done` runs later on the main thread.
// WhisperEngine implements it; session tests use a scripted one.
class WhisperRecognizer {
public:
    using Samples = std::shared_ptr<const std::vector<float>>;
    using RangeHandler = std::function<void(WhisperResult<std::optional<SampleRange>> result)>;
    using TextHandler = std::function<void(WhisperResult<QString> result)>;

    virtual ~WhisperRecognizer() = default;
    virtual void speechRange(Samples samples, RangeHandler done) = 0;
    virtual void transcribe(Samples samples, const QString& modelPath, const QString& language,
                            std::shared_ptr<const WhisperCancellation> cancellation,
                            std::optional<SampleRange> detectedSpeech, DecodePurpose purpose, TextHandler done) = 0;
    // True when a provisional decode may read differently from a committing decode of the same
    // audio (a shortened encoder context), so a preview is decoded again before it is committed.
    virtual bool previewsDifferFromCommits() const { return false; }
};

} // namespace kelto
