#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelto {

// How a catalogue model will run on this machine, from the machine measurement
// (WhisperMachineSpeed) scaled by the decode times of the benchmark table (docs/performance.md).
enum class LiveFit {
    KeepsUp,     // a provisional decode of a 10 s window fits in one 1.5 s tick
    PreviewLags, // it takes up to three ticks: the preview trails the voice by a few seconds
    TooSlow,     // longer: the preview is too far behind to follow
};

// The device a model would run on here and how fast that device is.
struct DeviceSpeed {
    bool gpu = false;
    QString device;     // what the page shows: "the processor" or the adapter's name
    double seconds = 0; // WhisperMachineSpeed::measure on it
};

struct ModelFit {
    QString id;
    DeviceSpeed device;
    double previewSeconds = 0; // estimated provisional decode of a 10 s window
    double finalSeconds = 0;   // estimated wait after a 10 s utterance
    LiveFit fit = LiveFit::TooSlow;
};

namespace WhisperMachineFit {

constexpr double kKeepsUpSeconds = 1.5;     // the ticker's period
constexpr double kPreviewLagsSeconds = 4.5; // three ticks

LiveFit classify(double previewSeconds);
// "keeps up live", "preview lags", "too slow for live preview".
QString label(LiveFit fit);

// The estimate for catalogue model `id` on a device whose measurement took `device.seconds`;
// absent for an id the benchmark table does not hold.
std::optional<ModelFit> estimate(const QString& id, const DeviceSpeed& device);

// A row of the benchmark table: the provisional 10 s decode and the wait after a 10 s utterance
// on the reference machine, with the speed measurement taken there on the same device and threads.
struct Reference {
    double previewSeconds;
    double finalSeconds;
    double speedSeconds;
};
// Absent for an id the table does not hold.
std::optional<Reference> reference(const QString& id);

// The ids of `fits` that keep up live, in the order given.
QStringList keepingUp(const std::vector<ModelFit>& fits);

} // namespace WhisperMachineFit
} // namespace kelto
