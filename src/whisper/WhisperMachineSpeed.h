#pragma once

#include <QString>

#include <optional>

namespace kelto {

// A short measurement of how fast this machine runs Whisper's kind of work: a fixed product of a
// 5-bit quantised weight matrix with a block of activations, shaped like one encoder layer's
// feed-forward step over a 10 s window. It takes a fraction of a second on an ordinary laptop.
// The benchmark of the catalogue models prints the same measurement beside its decode times, so
// a decode time of the table scales to another machine by the ratio of the two measurements.
namespace WhisperMachineSpeed {

// Seconds the product takes on the ggml device named `gpuDevice` (e.g. "Vulkan0"), or on the
// processor with `threads` threads when it is empty; the fastest of a few runs. Absent when the
// device cannot run it.
std::optional<double> measure(const QString& gpuDevice, int threads);

} // namespace WhisperMachineSpeed
} // namespace kelto
