/*
 * Runs the engine once from model file and recording to text, as a straight row of steps; the
 * first one that fails prints its reason to err and ends the run with status 1. Both inputs are
 * checked before the runtime is made. The speech range found in the samples is then handed to the
 * decode along with those same samples, and the facts printed to out between the steps show which
 * backends were loaded at each point.
 */
#include "app/EngineCheck.h"

#include "audio/WavFile.h"
#include "whisper/WhisperBackends.h"
#include "whisper/WhisperRuntime.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace kelto {

namespace {

constexpr int kTokenLimit = 16;

// Adds the line break itself, so callers pass text without one.
void print(std::FILE* to, const QString& line) { std::fputs(qPrintable(line + QLatin1Char('\n')), to); }

} // namespace

int EngineCheck::run(const QString& modelPath, const QString& audioPath, std::FILE* out, std::FILE* err)
{
    if (!QFileInfo(modelPath).isFile()) {
        print(err, QStringLiteral("No model file at %1.").arg(modelPath));
        return 1;
    }
    int rate = 0;
    const std::optional<std::vector<float>> samples = readMonoWav16(audioPath, &rate);
    // A file at another rate is refused, not resampled: 44100 Hz ends here even though its samples
    // were read.
    if (!samples || rate != WhisperRuntime::kSampleRate) {
        print(err, QStringLiteral("%1 is not a 16 kHz mono 16-bit WAV file.").arg(audioPath));
        return 1;
    }

    // Started after the file was read, so the seconds printed at the end cover the runtime's
    // set-up, the speech search and the decode.
    QElapsedTimer clock;
    clock.start();
    WhisperRuntime runtime(WhisperRuntime::defaultResourceDirectories());
    print(out,
          QStringLiteral("backends: %1 (%2)")
              .arg(WhisperBackends::loadable() ? QStringLiteral("loaded at run time") : QStringLiteral("built in"),
                   WhisperBackends::directory()));
    const auto range = runtime.speechRange(*samples);
    if (!range.ok()) {
        print(err, range.error().message());
        return 1;
    }
    // Two layers of answer: a failed result was an error of the search, while a good result
    // holding nothing means that the search worked and found no speech.
    if (!range.value()) {
        print(err, QStringLiteral("No speech found in %1.").arg(audioPath));
        return 1;
    }
    const SampleRange speech = *range.value();
    print(out,
          QStringLiteral("processor variant: %1 (%2)")
              .arg(WhisperBackends::processorVariant(), WhisperBackends::processorFeatures().join(QLatin1Char(' '))));
    // Sample positions become seconds by dividing by the rate: at 16 kHz, start 8000 prints as
    // 0.50. The cast to double keeps the fraction.
    print(out,
          QStringLiteral("speech: %1 s to %2 s")
              .arg(double(speech.start) / WhisperRuntime::kSampleRate, 0, 'f', 2)
              .arg(double(speech.end) / WhisperRuntime::kSampleRate, 0, 'f', 2));
    print(out,
          QStringLiteral("vulkan backend before the model: %1")
              .arg(WhisperBackends::graphicsLoaded() ? QStringLiteral("loaded") : QStringLiteral("not loaded")));

    // Test models without trained weights never end their text on their own; a bounded decode
    // still runs every part of the engine, also on an emulated processor.
    runtime.setTokenLimit(kTokenLimit);
    WhisperCancellation cancellation;
    const auto text = runtime.transcribe(*samples, modelPath, QStringLiteral("en"), cancellation, speech);
    if (!text.ok()) {
        print(err, text.error().message());
        return 1;
    }
    const ComputeDevice device = runtime.device();
    print(out,
          QStringLiteral("vulkan backend with the model: %1")
              .arg(WhisperBackends::graphicsLoaded() ? QStringLiteral("loaded") : QStringLiteral("not loaded")));
    print(out, QStringLiteral("device: %1 (%2)").arg(device.name, device.description));
    print(out, QStringLiteral("text: %1").arg(text.value()));
    print(out, QStringLiteral("seconds: %1").arg(clock.elapsed() / 1000.0, 0, 'f', 1));
    return 0;
}

} // namespace kelto
