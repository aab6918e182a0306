#include "whisper/WhisperMachineFit.h"

#include <array>

namespace kelto::WhisperMachineFit {

namespace {

// From the benchmark table in docs/performance.md (random-weight models of the real sizes, the
// processor, 2 threads, an idle machine): the provisional decode of a 10 s window, the wait after
// a 10 s utterance and the speed measurement of the same run. On another device the times scale
// by the ratio of its measurement to the row's.
struct Row {
    const char* id;
    Reference reference;
};
constexpr std::array<Row, 6> kTable = {{
    {"ggml-base.en-q5_1", {1.22, 3.07, 0.0997}},
    {"ggml-small.en-q5_1", {3.73, 9.39, 0.1027}},
    {"ggml-medium.en-q5_0", {11.10, 25.54, 0.0985}},
    {"ggml-large-v3-turbo-q5_0", {15.15, 41.46, 0.0810}},
    {"ggml-large-v3-turbo-q8_0", {12.17, 36.75, 0.0841}},
    {"ggml-large-v3-turbo", {15.69, 41.78, 0.1090}},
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
    case LiveFit::KeepsUp:
        return QStringLiteral("keeps up live");
    case LiveFit::PreviewLags:
        return QStringLiteral("preview lags");
    case LiveFit::TooSlow:
        break;
    }
    return QStringLiteral("too slow for live preview");
}

std::optional<ModelFit> estimate(const QString& id, const DeviceSpeed& device)
{
    const auto r = reference(id);
    if (!r)
        return std::nullopt;
    const double scale = device.seconds / r->speedSeconds;
    ModelFit fit{id, device, r->previewSeconds * scale, r->finalSeconds * scale, LiveFit::TooSlow};
    fit.fit = classify(fit.previewSeconds);
    return fit;
}

std::optional<Reference> reference(const QString& id)
{
    for (const Row& row : kTable)
        if (id == QLatin1String(row.id))
            return row.reference;
    return std::nullopt;
}

QStringList keepingUp(const std::vector<ModelFit>& fits)
{
    QStringList ids;
    for (const ModelFit& f : fits)
        if (f.fit == LiveFit::KeepsUp)
            ids.append(f.id);
    return ids;
}

} // namespace kelto::WhisperMachineFit
