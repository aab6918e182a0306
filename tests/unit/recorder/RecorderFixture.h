#pragma once

#include "audio/AudioDeviceManager.h"
#include "recording/AudioRecorderManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include "FakeAudioBackend.h"
#include "FakeAudioHardware.h"
#include "FakeRecorderServices.h"
#include "FakeRecordingPermissions.h"
#include "FakeSpeechRecognition.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <thread>
#include <vector>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kelto::test {

// A recorder over fakes: a real engine controller and driver on their worker thread over a
// scripted backend, the virtual clock for every delay.
class RecorderTest : public ::testing::Test {
protected:
    RecorderTest()
    {
        hardware.add(
            1, {1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin-mic"), AudioTransport::builtIn});
        hardware.add(2,
                     {0, QStringLiteral("Built-in Speakers"), QStringLiteral("builtin-out"), AudioTransport::builtIn});
        hardware.defaultInput = 1;
        hardware.defaultOutput = 2;
        devices = std::make_unique<AudioDeviceManager>(prefs, hardware, scheduler);
    }
    ~RecorderTest() override
    {
        recorder.reset();
        scheduler.runPending();
    }

    AudioRecorderManager& make()
    {
        recorder = std::make_unique<AudioRecorderManager>(AudioRecorderManager::Services{
            scheduler, prefs, *devices, std::make_unique<SystemAudioEngineDriver>(backend), speech, permissions, models,
            modelEngine, offline, [this] { return locale; }});
        AudioRecorderManager* r = recorder.get();
        QObject::connect(r, &DictationRecorder::finalRecordingFinished,
                         [this](const QString& text) { finals << text; });
        QObject::connect(r, &DictationRecorder::recordingFailed,
                         [this](const QString& message) { failures << message; });
        QObject::connect(r, &DictationRecorder::audioModeFallback,
                         [this](const QString& message) { fallbacks << message; });
        QObject::connect(r, &DictationRecorder::liveTranscriptWithCursorUpdated,
                         [this](const QString& text, int cursor) {
                             publications.push_back({text, cursor});
                             transcripts << text;
                         });
        QObject::connect(r, &DictationRecorder::liveTranscriptUpdated,
                         [this](const QString& text) { plainTranscripts << text; });
        QObject::connect(r, &AudioRecorderManager::consoleLine, [this](const QString& line) { console << line; });
        return *recorder;
    }

    // Waits for state the engine worker changes, running main-thread work meanwhile; the deadline
    // only ends a failing run.
    template <typename Pred>
    bool waitUntil(Pred done)
    {
        return test::waitUntil(done, [this] { scheduler.runPending(); });
    }
    bool engineStops()
    {
        return waitUntil([this] { return !backend.isRunning(); });
    }

    void startAndWaitUntilRecording()
    {
        if (!recorder)
            make();
        recorder->startRecording();
        ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    }

    // Starts a recording whose engine start stays blocked until backend.openStartGate().
    void startWithTheEngineHeld()
    {
        if (!recorder)
            make();
        backend.closeStartGate();
        recorder->startRecording();
        scheduler.runPending();
        while (!backend.isWaitingAtGate())
            std::this_thread::yield();
    }

    // Delivers `count` 1024-frame mono buffers at 48 kHz with a constant amplitude (alternating
    // sign), as the audio thread would, and runs the work they hand to the main thread.
    void deliver(int count, float amplitude)
    {
        std::vector<float> samples(1024);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = i % 2 ? amplitude : -amplitude;
        for (int i = 0; i < count; ++i)
            backend.deliver({samples.data(), 1024, 1, 48000.0, true});
        scheduler.runPending();
    }

    // Moves the clock by `seconds` in steps of 1/8 s (exact in binary, so tick times stay exact);
    // with an amplitude, real-time audio flows meanwhile.
    void runFor(double seconds, std::optional<float> amplitude = std::nullopt)
    {
        const int steps = static_cast<int>(seconds * 8.0 + 0.5);
        for (int i = 0; i < steps; ++i) {
            if (amplitude)
                deliver(6, *amplitude); // 6 x 21.3 ms, about an eighth of a second
            scheduler.advance(0.125);
        }
    }

    FakeSpeechTask* task() const { return speech.lastTask(); }
    int taskCount() const { return static_cast<int>(speech.tasks.size()); }

    VirtualScheduler scheduler;
    PreferencesStore prefs;
    FakeAudioHardware hardware;
    std::unique_ptr<AudioDeviceManager> devices;
    FakeAudioBackend backend;
    FakeSpeechService speech;
    FakeRecordingPermissions permissions;
    FakeModelSelection models;
    FakeModelPreparer modelEngine;
    FakeOfflineSessionFactory offline;
    QString locale = QStringLiteral("en-US");
    std::unique_ptr<AudioRecorderManager> recorder;

    QStringList finals;
    QStringList failures;
    QStringList fallbacks;
    QStringList transcripts;
    // liveTranscriptWithCursorUpdated with its cursor, and liveTranscriptUpdated.
    struct Publication {
        QString text;
        int cursor;
    };
    std::vector<Publication> publications;
    QStringList plainTranscripts;
    QStringList console;
};

} // namespace kelto::test
