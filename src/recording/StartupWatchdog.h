#pragma once

// The start-up watchdog's decision, one tick at a time: given how the microphone and the
// recogniser have done since the attempt began, keep waiting, retry something once, or give up
// with a message. The recorder ticks every kWatchdogTickSeconds and carries out the answer.
// Pure functions of their arguments.

#include "platform/RecordingPermissions.h"

#include <QString>

#include <optional>

namespace kelto {

// When the current start attempt began, and when buffers and signal last arrived while recording
// (seconds of uptime).
struct AudioInputHealth {
    double startedAt = 0.0;
    std::optional<double> lastBufferAt;
    std::optional<double> lastSignalAt;
};

inline constexpr double kWatchdogTickSeconds = 0.5;

// What the recorder knows at a tick.
struct WatchdogSnapshot {
    double now = 0.0;
    // When the attempt (or the retried recognition) began.
    double captureStartedAt = 0.0;
    AudioInputHealth health;
    // Seconds of buffers loud enough to be speech.
    double audibleAudioDuration = 0.0;
    // The offline engine: the watchdog guards the whole recording, not the first text.
    bool offlineEngine = false;
    bool hasProducedRecognitionText = false;
    // The system recogniser still loads its models: the time without text counts from when it
    // last was seen loading (`recognizerLoadedAt`, seconds of uptime), not from the start.
    bool recognizerLoading = false;
    double recognizerLoadedAt = 0.0;
    bool hasRetriedInitialRecognition = false;
    bool hasRetriedMicrophone = false;
    bool isPreparingToRecord = false;
    bool isRecording = false;
};

enum class WatchdogAction {
    // Nothing to do yet: tick again.
    keepWaiting,
    // The microphone never finished starting: fail; the watchdog ends.
    failStartTimedOut,
    // No longer recording: the watchdog ends silently.
    stop,
    // No buffers or only digital silence: reconnect the microphone once; the watchdog ends (the
    // reconnection starts its own).
    recoverMicrophone,
    // Still no audio after the reconnection: fail; the watchdog ends.
    failNoAudio,
    // Audio but no text: restart recognition once and tick again.
    retryRecognition,
    // Still no text after that: fail; the watchdog ends.
    failRecognitionNotResponding,
};

WatchdogAction decideWatchdogTick(const WatchdogSnapshot& snapshot);

// The user's message for a failing action (empty for the others). `accessProblem` tells a
// start that waits for a sound server that stopped answering.
QString watchdogFailureMessage(WatchdogAction action, MicrophoneAccessProblem accessProblem);

} // namespace kelto
