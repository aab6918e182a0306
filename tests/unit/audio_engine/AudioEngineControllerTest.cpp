/*
 * Drives the engine controller and its real driver over a fake backend, whose script decides which
 * step fails and whose log shows the order of the steps. Starts and stops are queued to one worker
 * thread and run in order; a start reports through a callback, which the fixture turns into a
 * blocking call. A start that has returned therefore proves that each stop queued before it has
 * run too.
 */
#include "audio/AudioEngineController.h"
#include "support/Messages.h"

#include "FakeAudioBackend.h"

#include <gtest/gtest.h>

#include <future>
#include <pthread.h>

namespace kelto::test {
namespace {

using Log = std::vector<std::string>;

class AudioEngineControllerTest : public ::testing::Test {
protected:
    AudioEngineControllerTest()
    {
        // The controller takes ownership of the driver; the raw pointer is kept only to ask about
        // its voice processing state and is valid as long as the controller lives.
        auto owned = std::make_unique<SystemAudioEngineDriver>(backend);
        driver = owned.get();
        controller = std::make_unique<AudioEngineController>(std::move(owned));
    }

    // Runs one start on the worker thread and waits for its result.
    EngineStartResult start(std::optional<std::uint32_t> device, bool vp)
    {
        // The callback sets this local from the worker thread. Capturing it by reference works
        // because get() blocks until the result is there.
        std::promise<EngineStartResult> promise;
        controller->start(
            device, vp, [this](const AudioBufferView&) { received.fetch_add(1); },
            [&](EngineStartResult r) { promise.set_value(std::move(r)); });
        return promise.get_future().get();
    }
    // Waits until everything queued so far has run.
    void drain() { start(std::nullopt, false); }

    // Declared before the controller, so it is destroyed after it: the driver inside the
    // controller refers to this backend.
    FakeAudioBackend backend;
    SystemAudioEngineDriver* driver = nullptr;
    std::unique_ptr<AudioEngineController> controller;
    std::atomic<int> received{0};
};

TEST_F(AudioEngineControllerTest, StartsWithVoiceProcessingOnTheChosenDevice)
{
    const auto result = start(5u, true);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.voiceProcessing);
    EXPECT_TRUE(backend.runningWithVoiceProcessing());
    // The order matters here: voice processing is switched on before the device is chosen, and the
    // tap is in place before the engine starts.
    EXPECT_EQ(backend.log(), (Log{"create", "vp:on", "device:5", "tap:1024", "start"}));

    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_TRUE(backend.deliver({samples, 4, 1, 48000.0, true}));
    EXPECT_EQ(received.load(), 1);
}

TEST_F(AudioEngineControllerTest, RefusedVoiceProcessingFallsBackAndStaysOffUntilTheRouteResets)
{
    struct Case {
        const char* name;
        FakeEngineScript script;
    };
    // Voice processing can be refused at two points: when it is switched on, or only when the
    // engine starts with it. Both must end in a running engine without it, not in an error.
    FakeEngineScript switchFails;
    switchFails.voiceProcessingError = PlatformError{"webrtc", 3, "no processing"};
    FakeEngineScript startFails;
    startFails.startErrorWithVoiceProcessing = PlatformError{"pulse", 7, "format refused"};

    for (const Case& c : {Case{"switching fails", switchFails}, Case{"starting fails", startFails}}) {
        SCOPED_TRACE(c.name);
        controller->stop(true);
        backend.setScript(c.script);
        backend.clearLog();

        auto result = start(std::nullopt, true);
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(result.voiceProcessing);
        EXPECT_TRUE(backend.isRunning());
        EXPECT_FALSE(backend.runningWithVoiceProcessing());
        EXPECT_TRUE(driver->isVoiceProcessingUnavailable());

        // Sticky: a plain stop keeps it, and the next start does not try again.
        controller->stop(false);
        backend.clearLog();
        result = start(std::nullopt, true);
        ASSERT_TRUE(result.ok());
        EXPECT_FALSE(result.voiceProcessing);
        const auto log = backend.log();
        // The script still refuses, so a repeated attempt would also end with voice processing
        // off. Only the absence of "vp:on" in the log shows that the refusal was remembered.
        EXPECT_EQ(std::count(log.begin(), log.end(), "vp:on"), 0);

        // A route reset clears it; the next start tries voice processing again.
        controller->stop(true);
        backend.setScript({});
        backend.clearLog();
        result = start(std::nullopt, true);
        EXPECT_TRUE(result.voiceProcessing);
        EXPECT_FALSE(driver->isVoiceProcessingUnavailable());
    }
}

TEST_F(AudioEngineControllerTest, FailuresLeaveTheEngineIdleWithTheirError)
{
    struct Case {
        const char* name;
        FakeEngineScript script;
        std::optional<std::uint32_t> device;
        bool vp;
        QString domain;
        long code;
        QString message;
    };
    FakeEngineScript gone;
    gone.setDeviceSucceeds = false;
    FakeEngineScript initialising;
    // Each format is unusable for its own reason, the output by a rate of 0 and the input by
    // having 0 channels, so the fallback from one to the other finds nothing either.
    initialising.outputFormat = {0.0, 1, true};
    initialising.inputFormat = {48000.0, 0, true};
    FakeEngineScript platformFailure;
    platformFailure.startError = PlatformError{"pulse", 12, "Connection refused"};

    // Failures found by the driver carry its own domain and negative codes, while a platform error
    // passes through with its domain, code and text unchanged. A missing device gives the same
    // error with or without voice processing.
    const Case cases[] = {
        {"device gone", gone, 9u, false, "Velarin.Audio", -1002, msg::audio::microphoneGone},
        {"device gone with voice processing", gone, 9u, true, "Velarin.Audio", -1002, msg::audio::microphoneGone},
        {"no usable format", initialising, std::nullopt, false, "Velarin.Audio", -1001,
         msg::audio::microphoneUnavailable},
        {"platform start error", platformFailure, std::nullopt, false, "pulse", 12, "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.setScript(c.script);
        backend.clearLog();
        const auto result = start(c.device, c.vp);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->domain, c.domain);
        EXPECT_EQ(result.error->code, c.code);
        EXPECT_EQ(result.error->localizedDescription, c.message);
        EXPECT_FALSE(backend.isRunning());
        // A failed start must end by resetting the engine it created.
        EXPECT_EQ(backend.log().back(), "reset");
        controller->stop(true);
    }
}

TEST_F(AudioEngineControllerTest, FallsBackToTheInputFormatWhenTheOutputFormatIsUnusable)
{
    FakeEngineScript script;
    script.outputFormat = {0.0, 0, true};
    script.inputFormat = {44100.0, 2, true};
    backend.setScript(script);
    EXPECT_TRUE(start(std::nullopt, false).ok());
    EXPECT_TRUE(backend.isRunning());
}

TEST_F(AudioEngineControllerTest, StopQueuedBeforeAStartRunsFirstOnTheWorkerThread)
{
    // Leaves an engine running, so that the next start has one to tear down; that is where the
    // first "stop", "removeTap" and "reset" in the expected log come from.
    ASSERT_TRUE(start(std::nullopt, false).ok());
    backend.clearLog();

    // Hold the worker inside a start, then queue stop and start behind it.
    backend.closeStartGate();
    std::promise<std::string> threadName;
    controller->start(std::nullopt, false, {}, [&](EngineStartResult) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName.set_value(name);
    });
    // Until the worker is at the gate, the first start might still be in the queue. Waiting here
    // ensures that the stop and the second start line up behind a start already under way.
    while (!backend.isWaitingAtGate())
        std::this_thread::yield();
    controller->stop(false);
    std::promise<EngineStartResult> last;
    controller->start(std::nullopt, false, {}, [&](EngineStartResult r) { last.set_value(r); });
    backend.openStartGate();
    EXPECT_TRUE(last.get_future().get().ok());

    // Linux keeps at most 15 characters of a thread name, so the worker shows the first 15 of the
    // label's 20.
    EXPECT_EQ(threadName.get_future().get(), "Velarin.audio-e");
    EXPECT_EQ(controller->queueLabel(), "Velarin.audio-engine");
    // The second start goes straight to "create": the stop before it has already removed the
    // engine, so there is no second teardown.
    EXPECT_EQ(backend.log(),
              (Log{"stop", "removeTap", "reset", "create", "tap:1024", "start", // first start
                   "stop", "removeTap", "reset",                                // the stop
                   "create", "tap:1024", "start"}));                            // second start
}

TEST_F(AudioEngineControllerTest, StopWithoutEngineDoesNothing)
{
    // This only queues the stop, so the log can be judged only after drain(). The entries expected
    // below are those of drain's own start.
    controller->stop(false);
    drain();
    EXPECT_EQ(backend.log(), (Log{"create", "tap:1024", "start"}));
}

} // namespace
} // namespace kelto::test
