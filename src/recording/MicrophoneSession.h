#pragma once

#include "audio/AudioCaptureBridge.h"
#include "audio/AudioEngineController.h"
#include "platform/PlatformError.h"
#include "recording/StartupWatchdog.h"
#include "support/Scheduler.h"

#include <QObject>
#include <QUuid>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

class AudioDeviceManager;
class PreferencesStore;

// The microphone of one recording: the start attempt it belongs to, the engine start on the
// selected route, the measured buffers (levels and input health), the start-up watchdog's
// timer and the one reconnection.
//
// Main thread only, except the tap callback (audio thread) and the engine's answer (its worker),
// which only hand work to the main thread. Work of a superseded attempt is recognised by
// `attemptID` and dropped.
class MicrophoneSession final : public QObject {
    Q_OBJECT
public:
    struct Services {
        Scheduler& scheduler;
        PreferencesStore& defaults;
        AudioDeviceManager& devices;
        std::unique_ptr<AudioEngineDriving> driver;
    };

    explicit MicrophoneSession(Services services, QObject* parent = nullptr);
    // Stops feeding the recogniser and stops the engine (its worker is joined).
    ~MicrophoneSession() override;

    // The start attempt: every new start, reconnection, cancel or device change makes a new one.
    const QUuid& captureID() const { return captureID_; }
    bool isCurrentAttempt(const QUuid& attemptID) const { return captureID_ == attemptID; }
    QUuid renewAttempt();

    // Measured buffers count only while the recording listens.
    void setListening(bool listening) { listening_ = listening; }

    // Starts the engine for `attemptID` (voice processing left out with `standardInput`); `done`
    // runs on the main thread with the engine's error or nothing once it runs.
    void ensureEngineRunning(const QUuid& attemptID, bool standardInput,
                             std::function<void(std::optional<PlatformError>)> done);
    // The engine and the watchdog that guards it; `resetRoute` lets the next start try voice
    // processing again.
    void stop(bool resetRoute);
    // Where captured buffers go: the recogniser of the moment configures it.
    AudioCaptureBridge& bridge() { return *audioBridge_; }
    // A new route may allow voice processing again: its refusal is reported again.
    void forgetVoiceProcessingReport() { hasReportedVoiceProcessingBypass_ = false; }

    // Input health, reset at every start attempt.
    void resetHealth();
    // The clock of the start-up checks starts again now; the health keeps what it measured.
    void restartStartupClock();
    // The recogniser's first text is awaited again from now (a retried request).
    void restartRecognitionClock(bool forgetAudibleSpeech);
    double captureStartedAt() const { return captureStartedAt_; }
    const AudioInputHealth& inputHealth() const { return inputHealth_; }

    // The start-up watchdog of `attemptID`: `tick` runs every kWatchdogTickSeconds while the
    // attempt is current and says whether the watchdog goes on.
    void startStartupWatchdog(const QUuid& attemptID, std::function<bool()> tick);
    void cancelWatchdog() { startupWatchdog_.cancel(); }
    // The microphone's part of what the watchdog decides on.
    WatchdogSnapshot watchdogSnapshot() const;

    // The one reconnection of a recording: a new attempt on the standard input, with its own
    // watchdog; `done` as for ensureEngineRunning(), with the new attempt.
    void reconnect(std::function<bool()> tick,
                   std::function<void(const QUuid& attemptID, std::optional<PlatformError>)> done);
    bool hasRetriedMicrophone() const { return hasRetriedMicrophone_; }
    // A new recording may reconnect once again.
    void allowReconnection() { hasRetriedMicrophone_ = false; }

    float audioLevel() const { return audioLevel_; }
    QVector<float> frequencyBands() const { return frequencyBands_; }
    void clearLevels();

signals:
    void levelsChanged();
    // Voice processing was wanted but the route refused it; reported once per route.
    void voiceProcessingUnavailable(const QString& message);

private:
    void handleMeasuredBuffer(const QUuid& attemptID, const CaptureMeasurement& m, double duration);
    void scheduleWatchdogTick(const QUuid& attemptID, std::function<bool()> tick);
    void setLevels(float level, const QVector<float>& bands);

    Scheduler& scheduler_;
    PreferencesStore& defaults_;
    AudioDeviceManager& devices_;
    AudioEngineController engineController_;
    // Shared with the tap callback on the audio thread.
    std::shared_ptr<AudioCaptureBridge> audioBridge_ = std::make_shared<AudioCaptureBridge>();
    QUuid captureID_ = QUuid::createUuid();
    bool listening_ = false;

    // The next tick of the start-up watchdog.
    TaskHandle startupWatchdog_;
    double captureStartedAt_ = 0.0;
    std::optional<double> firstAudioAt_;
    double audibleAudioDuration_ = 0.0;
    AudioInputHealth inputHealth_;
    bool hasRetriedMicrophone_ = false;
    bool hasReportedVoiceProcessingBypass_ = false;

    float audioLevel_ = 0.0f;
    QVector<float> frequencyBands_ = QVector<float>(6, 0.0f);
};

} // namespace kelto
