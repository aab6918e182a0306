#pragma once

#include "support/Scheduler.h"
#include "whisper/WhisperRecognizer.h"

#include <algorithm>
#include <deque>
#include <functional>

namespace kelto::test {

// A recogniser whose voice-activity pass treats every non-zero sample as speech and whose
// decoder names the words after the speech range ("words 0-24000"). Answers arrive on the main
// thread like the real engine's; with `hold` set they wait until release() is called.
// With `pad` and `closingSilence` set, the pass behaves like whisper.cpp's detector: the range
// grows by `pad` on both sides, and while fewer than `closingSilence` quiet samples follow the
// speech its segment is open and ends with the samples.
class ScriptedRecognizer final : public WhisperRecognizer {
public:
    // Answers reach the main thread through `scheduler`, which outlives the recogniser.
    explicit ScriptedRecognizer(Scheduler& scheduler) : scheduler_(&scheduler) {}

    void speechRange(Samples samples, RangeHandler done) override
    {
        ++speechPasses;
        passLengths.push_back(samples->size());
        WhisperResult<std::optional<SampleRange>> result = rangeFailure
            ? WhisperResult<std::optional<SampleRange>>(WhisperFailure{*rangeFailure})
            : WhisperResult<std::optional<SampleRange>>(detect(*samples));
        answer(false, [done = std::move(done), result] { done(result); });
    }

    void transcribe(Samples samples, const QString& modelPath, const QString& language,
                    std::shared_ptr<const WhisperCancellation> cancellation, std::optional<SampleRange> detectedSpeech,
                    DecodePurpose purpose, TextHandler done) override
    {
        ++decodes;
        purposes.push_back(purpose);
        ranges.push_back(*detectedSpeech);
        stops.push_back(cancellation);
        lastModel = modelPath;
        lastLanguage = language;
        lastDecodeLength = samples->size();
        answer(holdDecodes, [done = std::move(done), cancellation, detectedSpeech, this] {
            if (cancellation->isCancelled())
                return done(WhisperError::cancelled());
            if (decodeFailure)
                return done(WhisperFailure{*decodeFailure});
            done(QStringLiteral("words %1-%2").arg(detectedSpeech->start).arg(detectedSpeech->end));
        });
    }

    std::optional<SampleRange> detect(const std::vector<float>& samples) const
    {
        if (silenceOnly)
            return std::nullopt;
        std::size_t first = samples.size(), last = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] != 0.0f) {
                first = std::min(first, i);
                last = i + 1;
            }
        }
        if (first >= last)
            return std::nullopt;
        const std::size_t start = first > pad ? first - pad : 0;
        if (samples.size() - last < closingSilence)
            return SampleRange{start, samples.size()};
        return SampleRange{start, std::min(last + pad, samples.size())};
    }

    // Hands back the oldest held answer only.
    void releaseFirst()
    {
        if (held.empty())
            return;
        scheduler_->post(nullptr, std::move(held.front()));
        held.pop_front();
    }

    void release()
    {
        while (!held.empty()) {
            auto next = std::move(held.front());
            held.pop_front();
            scheduler_->post(nullptr, std::move(next));
        }
    }

    bool previewsDifferFromCommits() const override { return previewsDiffer; }

    int speechPasses = 0;
    std::vector<std::size_t> passLengths; // the window of every voice-activity pass
    std::vector<DecodePurpose> purposes;  // of every decode, in order
    std::vector<SampleRange> ranges;      // the speech of every decode
    // The flag each decode was given: set once its result is of no more use.
    std::vector<std::shared_ptr<const WhisperCancellation>> stops;
    bool previewsDiffer = false;
    int decodes = 0;
    std::size_t lastDecodeLength = 0;
    QString lastModel;
    QString lastLanguage;
    bool hold = false;
    bool holdDecodes = false; // only the decodes wait for release()
    bool silenceOnly = false; // the detector hears nothing, whatever the samples
    std::size_t pad = 0;
    std::size_t closingSilence = 0;
    std::optional<QString> rangeFailure;
    std::optional<QString> decodeFailure;

private:
    void answer(bool holdThis, std::function<void()> work)
    {
        if (hold || holdThis)
            held.push_back(std::move(work));
        else
            scheduler_->post(nullptr, std::move(work));
    }
    Scheduler* scheduler_; // a pointer: tests assign a fresh recogniser
    std::deque<std::function<void()>> held;
};

} // namespace kelto::test
