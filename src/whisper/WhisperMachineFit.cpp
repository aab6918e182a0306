#include "whisper/WhisperMachineFit.h"

#include <array>

namespace kelto::WhisperMachineFit {

namespace {

// From the benchmark table in docs/performance.md (random-weight models of the real sizes,
// processor, all threads of the reference machine): the provisional decode of a 10 s window and
// the wait after a 10 s utterance, with the speed measurement taken on the same threads. On
// another device the times scale by the ratio of its measurement to kReferenceSpeed.
struct Reference {
    const char* id;
    double preview10;
    double final10;
};
constexpr double kReferenceSpeed = 0.0;
constexpr std::array<Reference, 6> kReferences = {{
    {"ggml-base.en-q5_1", 0.0, 0.0},
    {"ggml-small.en-q5_1", 0.0, 0.0},
    {"ggml-medium.en-q5_0", 0.0, 0.0},
    {"ggml-large-v3-turbo-q5_0", 0.0, 0.0},
    {"ggml-large-v3-turbo-q8_0", 0.0, 0.0},
    {"ggml-large-v3-turbo", 0.0, 0.0},
}};

} // namespace

LiveFit classify(double previewSeconds)
{
    if (previewSeconds <= kKeepsUpSeconds)
        return LiveFit::KeepsUp;
    if (previewSeconds <= kPreviewLagsSeconds)
        return LiveFit::PreviewLags;
    return LiveFit::TooSlow;
}

QString label(LiveFit fit)
{
    switch (fit) {
    case LiveFit::KeepsUp: return QStringLiteral("keeps up live");
    case LiveFit::PreviewLags: return QStringLiteral("preview lags");
    case LiveFit::TooSlow: break;
    }
    return QStringLiteral("too slow for live preview");
}

std::optional<ModelFit> estimate(const QString& id, const DeviceSpeed& device)
{
    for (const Reference& r : kReferences) {
        if (id != QLatin1String(r.id))
            continue;
        const double scale = device.seconds / kReferenceSpeed;
        ModelFit fit{id, device, r.preview10 * scale, r.final10 * scale, LiveFit::TooSlow};
        fit.fit = classify(fit.previewSeconds);
        return fit;
    }
    return std::nullopt;
}

std::optional<double> referencePreviewSeconds(const QString& id)
{
    for (const Reference& r : kReferences)
        if (id == QLatin1String(r.id))
            return r.preview10;
    return std::nullopt;
}

double referenceSpeedSeconds() { return kReferenceSpeed; }

QStringList keepingUp(const std::vector<ModelFit>& fits)
{
    QStringList ids;
    for (const ModelFit& f : fits)
        if (f.fit == LiveFit::KeepsUp)
            ids.append(f.id);
    return ids;
}

} // namespace kelto::WhisperMachineFit
