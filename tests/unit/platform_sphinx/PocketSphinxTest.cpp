// The PocketSphinx recogniser on real speech from pocketsphinx-testdata.
#include "Skip.h"
#include "TestEnvironment.h"
#include "platform/sphinx/PocketSphinxRecognizer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

using namespace kelto;
using namespace kelto::sphinx;

namespace {

// "go forward ten meters", 16 kHz mono s16le.
std::vector<float> goForward()
{
    QFile f(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray raw = f.readAll();
    const auto* s16 = reinterpret_cast<const qint16*>(raw.constData());
    std::vector<float> samples(std::size_t(raw.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = s16[i] / 32768.0f;
    return samples;
}

// Linear interpolation to another rate: enough for the recogniser, which resamples back.
std::vector<float> resampled(const std::vector<float>& in, double from, double to)
{
    std::vector<float> out(std::size_t(in.size() * to / from));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double pos = i * from / to;
        const std::size_t j = std::size_t(pos);
        const double frac = pos - j;
        out[i] = float(in[j] * (1 - frac) + (j + 1 < in.size() ? in[j + 1] : 0.0f) * frac);
    }
    return out;
}

// Hands the samples over in 1024-frame buffers; `pause` between buffers lets the decoder keep up,
// as it does with a live microphone.
void feed(SpeechRecognitionRequest& request, const std::vector<float>& samples, double rate,
          std::chrono::milliseconds pause = std::chrono::milliseconds(0))
{
    for (std::size_t at = 0; at < samples.size(); at += 1024) {
        const int frames = int(std::min<std::size_t>(1024, samples.size() - at));
        request.append(AudioBufferView{samples.data() + at, frames, 1, rate, true});
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause); // not a wait: the pace of a live microphone
    }
}

// Holds recogniser threads at a hook until the test opens it.
class Hold {
public:
    ~Hold() { open(); }
    void enter()
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool waitEntered()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(test::kEventDeadlineMs),
                                 [this] { return entered_ > 0; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

// Runs `work` on a thread of its own while `hold` keeps a recogniser thread waiting, and tells
// whether it finished before the hold was let go (within a bound that only keeps a failing test
// from hanging). Opens the hold either way.
bool finishesWhileHeld(const std::function<void()>& work, Hold& hold)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool finished = false;
    {
        std::unique_lock lock(mutex);
        finished = changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
    hold.open();
    worker.join();
    return finished;
}

struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechRecognitionResult> results;
    std::vector<PlatformError> errors;

    SpeechRecognizer::ResultHandler handler()
    {
        return [this](std::optional<SpeechRecognitionResult> result, std::optional<PlatformError> error) {
            std::lock_guard lock(mutex);
            if (result)
                results.push_back(*result);
            if (error)
                errors.push_back(*error);
            changed.notify_all();
        };
    }
    bool waitForFinal(int timeoutMs = test::kEventDeadlineMs)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return !errors.empty() || (!results.empty() && results.back().isFinal); });
    }
    bool waitForAnyResult(int timeoutMs = test::kEventDeadlineMs)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return !errors.empty() || !results.empty(); });
    }
};

class PocketSphinxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PocketSphinxModel::installedUsEnglish().isInstalled())
            KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-en-us is not installed";
        speech = goForward();
        if (speech.empty())
            KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";
        recognizer = service.recognizer(QStringLiteral("en-US"));
        ASSERT_TRUE(recognizer);
    }

    PocketSphinxService service;
    std::shared_ptr<SpeechRecognizer> recognizer;
    std::vector<float> speech;
};

TEST_F(PocketSphinxTest, RecognisersExistForUsEnglishOnly)
{
    EXPECT_EQ(recognizer->localeIdentifier(), QStringLiteral("en-US"));
    EXPECT_EQ(service.recognizer(QStringLiteral("en-US")), recognizer) << "one recogniser, one decoder pool";
    EXPECT_TRUE(service.recognizer(QStringLiteral("en_US")));
    for (const char* other : {"en-GB", "fr-FR", "de-DE", ""})
        EXPECT_FALSE(service.recognizer(QString::fromLatin1(other))) << other;
    PocketSphinxService missing(PocketSphinxModel{"/nonexistent", "/nonexistent.lm", "/nonexistent.dict"});
    EXPECT_FALSE(missing.recognizer(QStringLiteral("en-US")));
}

TEST_F(PocketSphinxTest, SpeechFollowedBySilenceGivesPartialsThenAFinalResult)
{
    {
        // A loaded decoder, so that decoding keeps pace with the audio from the first buffer.
        Deliveries warmUp;
        auto task = recognizer->recognitionTask(service.makeRequest({}), warmUp.handler());
        task->finish();
        ASSERT_TRUE(warmUp.waitForFinal());
    }
    auto request = service.makeRequest({});
    Deliveries deliveries;
    auto task = recognizer->recognitionTask(request, deliveries.handler());
    feed(*request, speech, 16000.0, std::chrono::milliseconds(32)); // twice real time
    // The speech alone gives partial results; the silence after it ends the utterance.
    ASSERT_TRUE(deliveries.waitForAnyResult());
    feed(*request, std::vector<float>(32000, 0.0f), 16000.0, std::chrono::milliseconds(32)); // two seconds
    ASSERT_TRUE(deliveries.waitForFinal());
    std::lock_guard lock(deliveries.mutex);
    EXPECT_TRUE(deliveries.errors.empty());
    ASSERT_GE(deliveries.results.size(), 2u);
    EXPECT_FALSE(deliveries.results.front().isFinal) << "partial results while the utterance grows";
    EXPECT_EQ(deliveries.results.back().formattedString, QStringLiteral("go forward ten meters"));
    EXPECT_EQ(std::count_if(deliveries.results.begin(), deliveries.results.end(), [](auto& r) { return r.isFinal; }),
              1);
}

// The faint noise of a quiet room, as a real microphone gives it between words.
std::vector<float> quietRoom(double seconds)
{
    std::minstd_rand noise(7);
    std::uniform_int_distribution<int> lsb(-2, 2);
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (float& s : samples)
        s = lsb(noise) / 32768.0f;
    return samples;
}

TEST_F(PocketSphinxTest, SpeechAfterAQuietStartIsHeardWholeWhetherTheDecoderKeepsUpOrNot)
{
    // The decoder's speech detector takes its first second for speech while it learns the
    // room's noise. Ending the utterance when that second turns out quiet gave an empty final
    // result and lost the words that followed: those the decoder had been handed with it when
    // it ran behind, and those said before the next request began.
    struct Case {
        const char* name;
        double quietBefore; // seconds of room noise before the words
        bool decoderBehind; // all audio arrives before the decoder takes any
    };
    const Case cases[] = {
        {"words at once, decoder keeping up", 0.2, false},
        {"a second's pause first, decoder keeping up", 1.2, false},
        {"a long pause first, decoder keeping up", 3.0, false},
        {"a second's pause first, decoder behind", 1.2, true},
        {"a long pause first, decoder behind", 3.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> audio = quietRoom(c.quietBefore);
        audio.insert(audio.end(), speech.begin(), speech.end());
        const std::vector<float> after = quietRoom(2.0);
        audio.insert(audio.end(), after.begin(), after.end());

        Hold hold;
        PocketSphinxHooks hooks;
        if (c.decoderBehind)
            hooks.decoding = [&hold] { hold.enter(); };
        else
            hold.open();
        auto decoding = std::make_shared<PocketSphinxRecognizer>(PocketSphinxModel::installedUsEnglish(), hooks);
        Deliveries deliveries;
        auto request = service.makeRequest({});
        auto task = decoding->recognitionTask(request, deliveries.handler());
        if (c.decoderBehind) {
            feed(*request, audio, 16000.0);
            ASSERT_TRUE(hold.waitEntered());
            hold.open();
        } else {
            feed(*request, audio, 16000.0, std::chrono::milliseconds(16)); // four times real time
        }
        ASSERT_TRUE(deliveries.waitForFinal());
        std::lock_guard lock(deliveries.mutex);
        ASSERT_TRUE(deliveries.errors.empty());
        EXPECT_EQ(deliveries.results.back().formattedString, QStringLiteral("go forward ten meters"))
            << deliveries.results.back().formattedString.toStdString();
    }
}

TEST_F(PocketSphinxTest, EndOfAudioFinishesTheUtteranceAtAnyRate)
{
    for (double rate : {16000.0, 48000.0, 44100.0}) {
        auto request = service.makeRequest({});
        Deliveries deliveries;
        auto task = recognizer->recognitionTask(request, deliveries.handler());
        feed(*request, rate == 16000.0 ? speech : resampled(speech, 16000.0, rate), rate);
        request->endAudio();
        ASSERT_TRUE(deliveries.waitForFinal()) << rate;
        std::lock_guard lock(deliveries.mutex);
        EXPECT_TRUE(deliveries.results.back().formattedString.contains(QStringLiteral("forward")))
            << rate << ": " << deliveries.results.back().formattedString.toStdString();
    }
}

TEST_F(PocketSphinxTest, FinishWithoutSpeechGivesAnEmptyFinalAndCancelGivesNothing)
{
    {
        auto request = service.makeRequest({});
        Deliveries deliveries;
        auto task = recognizer->recognitionTask(request, deliveries.handler());
        feed(*request, std::vector<float>(8000, 0.0f), 16000.0);
        task->finish();
        ASSERT_TRUE(deliveries.waitForFinal());
        std::lock_guard lock(deliveries.mutex);
        ASSERT_EQ(deliveries.results.size(), 1u);
        EXPECT_TRUE(deliveries.results.front().formattedString.isEmpty());
    }
    {
        auto request = service.makeRequest({});
        Deliveries deliveries;
        auto task = recognizer->recognitionTask(request, deliveries.handler());
        task->cancel();
        feed(*request, speech, 16000.0);
        request->endAudio();
        const auto started = std::chrono::steady_clock::now();
        task.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        std::lock_guard lock(deliveries.mutex);
        EXPECT_TRUE(deliveries.results.empty());
        EXPECT_TRUE(deliveries.errors.empty());
    }
}

TEST_F(PocketSphinxTest, AppendNeverWaitsForDecoding)
{
    // The decoding thread is held before it decodes its first audio: the whole utterance is
    // still handed over.
    Hold hold;
    PocketSphinxHooks hooks;
    hooks.decoding = [&hold] { hold.enter(); };
    Deliveries deliveries;
    auto held = std::make_shared<PocketSphinxRecognizer>(PocketSphinxModel::installedUsEnglish(), hooks);
    auto request = service.makeRequest({});
    auto task = held->recognitionTask(request, deliveries.handler());
    feed(*request, std::vector<float>(speech.begin(), speech.begin() + 1024), 16000.0);
    ASSERT_TRUE(hold.waitEntered());
    EXPECT_TRUE(finishesWhileHeld([&] { feed(*request, speech, 16000.0); }, hold));
    request->endAudio();
    ASSERT_TRUE(deliveries.waitForFinal());
    std::lock_guard lock(deliveries.mutex);
    EXPECT_TRUE(deliveries.errors.empty());
}

TEST_F(PocketSphinxTest, ARequestOfAnotherServiceIsReportedInTheRecognisersDomain)
{
    struct Foreign final : SpeechRecognitionRequest {
        void append(const AudioBufferView&) override {}
        void endAudio() override {}
    };
    Deliveries deliveries;
    auto task = recognizer->recognitionTask(std::make_shared<Foreign>(), deliveries.handler());
    ASSERT_TRUE(deliveries.waitForFinal());
    EXPECT_TRUE(deliveries.errors.front().is(kPocketSphinxErrorDomain, kPocketSphinxForeignRequest));
}

} // namespace

namespace {

// Decoder loads and waits for a decoder, as the recogniser's hooks report them.
struct LoadLog {
    std::mutex mutex;
    std::condition_variable changed;
    int loads = 0;
    int waits = 0;

    void note(int& counter)
    {
        std::lock_guard lock(mutex);
        ++counter;
        changed.notify_all();
    }
    bool waitUntil(const std::function<bool()>& condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(test::kEventDeadlineMs), condition);
    }
    int loadCount()
    {
        std::lock_guard lock(mutex);
        return loads;
    }
};

// Recognisers built directly, with hooks that hold or count their threads' work.
class PocketSphinxThreadsTest : public PocketSphinxTest {
protected:
    std::shared_ptr<PocketSphinxRecognizer> makeRecognizer(PocketSphinxHooks hooks)
    {
        return std::make_shared<PocketSphinxRecognizer>(PocketSphinxModel::installedUsEnglish(), std::move(hooks));
    }
};

TEST_F(PocketSphinxThreadsTest, DroppingATaskNeverWaitsForItsBusyDecodingThread)
{
    enum class Busy { LoadingADecoder, DecodingAudio };
    for (Busy busy : {Busy::LoadingADecoder, Busy::DecodingAudio}) {
        SCOPED_TRACE(busy == Busy::LoadingADecoder ? "loading a decoder" : "decoding audio");
        Hold hold;
        PocketSphinxHooks hooks;
        if (busy == Busy::LoadingADecoder)
            hooks.load = [&hold](const PocketSphinxModel& model) {
                hold.enter();
                return PocketSphinxRecognizer::loadDecoder(model);
            };
        else
            hooks.decoding = [&hold] { hold.enter(); };
        Deliveries deliveries; // outlives the recogniser, which finishes every decoding thread
        auto recognizer = makeRecognizer(hooks);
        auto request = service.makeRequest({});
        auto task = recognizer->recognitionTask(request, deliveries.handler());
        feed(*request, speech, 16000.0);
        request->endAudio(); // a final result is due as soon as the thread goes on
        ASSERT_TRUE(hold.waitEntered());

        // Dropped on a thread of its own, so that a destructor that waits shows as a failure,
        // not as a test that never ends.
        const bool droppedWhileBusy = finishesWhileHeld([&] { task.reset(); }, hold);
        EXPECT_TRUE(droppedWhileBusy) << "the task's destruction waited for its decoding thread";

        recognizer.reset(); // the last owner: its threads have finished and its decoders are freed
        std::lock_guard lock(deliveries.mutex);
        EXPECT_TRUE(deliveries.results.empty()) << "a report after the task was dropped";
        EXPECT_TRUE(deliveries.errors.empty());
    }
}

// The recording's watchdog gives a recogniser that is still loading its model no deadline for
// its first words: loading shows from the task's start until the decoder is in hand.
TEST_F(PocketSphinxThreadsTest, ATaskIsLoadingItsModelUntilItHasADecoder)
{
    Hold hold;
    PocketSphinxHooks hooks;
    hooks.load = [&hold](const PocketSphinxModel& model) {
        hold.enter();
        return PocketSphinxRecognizer::loadDecoder(model);
    };
    Deliveries deliveries, nextDeliveries; // outlive the recogniser and its threads
    auto recognizer = makeRecognizer(hooks);
    EXPECT_FALSE(recognizer->isLoadingModel());
    auto request = service.makeRequest({});
    auto task = recognizer->recognitionTask(request, deliveries.handler());
    EXPECT_TRUE(recognizer->isLoadingModel()) << "from the task's start, before its thread runs";
    ASSERT_TRUE(hold.waitEntered());
    EXPECT_TRUE(recognizer->isLoadingModel());
    hold.open();
    feed(*request, speech, 16000.0);
    request->endAudio();
    ASSERT_TRUE(deliveries.waitForFinal());
    EXPECT_FALSE(recognizer->isLoadingModel());

    // The next task takes the pooled decoder: nothing to load.
    auto next = service.makeRequest({});
    auto nextTask = recognizer->recognitionTask(next, nextDeliveries.handler());
    feed(*next, speech, 16000.0);
    next->endAudio();
    ASSERT_TRUE(nextDeliveries.waitForFinal());
    EXPECT_FALSE(recognizer->isLoadingModel());
}

TEST_F(PocketSphinxThreadsTest, ARequestWaitsForTheDecoderOnItsWayInsteadOfLoadingAnother)
{
    enum class Pending { LaunchPreload, DecoderOfACancelledTask };
    for (Pending pending : {Pending::LaunchPreload, Pending::DecoderOfACancelledTask}) {
        SCOPED_TRACE(pending == Pending::LaunchPreload ? "the preload of launch" : "the decoder of a cancelled task");
        Hold hold;
        LoadLog log;
        std::atomic<int> decodings{0};
        PocketSphinxHooks hooks;
        hooks.load = [&](const PocketSphinxModel& model) {
            log.note(log.loads);
            if (pending == Pending::LaunchPreload && log.loadCount() == 1)
                hold.enter();
            return PocketSphinxRecognizer::loadDecoder(model);
        };
        hooks.waitingForDecoder = [&] { log.note(log.waits); };
        hooks.decoding = [&] {
            if (pending == Pending::DecoderOfACancelledTask && decodings++ == 0)
                hold.enter();
        };
        Deliveries earlier, deliveries;
        auto recognizer = makeRecognizer(hooks);

        std::unique_ptr<SpeechRecognitionTask> earlierTask;
        if (pending == Pending::LaunchPreload) {
            recognizer->prewarm();
        } else {
            auto request = service.makeRequest({});
            earlierTask = recognizer->recognitionTask(request, earlier.handler());
            feed(*request, speech, 16000.0);
        }
        ASSERT_TRUE(hold.waitEntered()); // the decoder is loading, or held by the earlier task
        if (earlierTask)
            earlierTask->cancel();

        auto request = service.makeRequest({});
        auto task = recognizer->recognitionTask(request, deliveries.handler());
        feed(*request, speech, 16000.0);
        request->endAudio();
        // The new task either waits for that decoder or loads one of its own.
        ASSERT_TRUE(log.waitUntil([&] { return log.waits > 0 || log.loads > 1; }));
        hold.open();

        ASSERT_TRUE(deliveries.waitForFinal());
        {
            std::lock_guard lock(deliveries.mutex);
            ASSERT_TRUE(deliveries.errors.empty());
            EXPECT_TRUE(deliveries.results.back().formattedString.contains(QStringLiteral("go forward")))
                << deliveries.results.back().formattedString.toStdString();
        }
        EXPECT_EQ(log.loadCount(), 1) << "one decoder serves both";
        task.reset();
        earlierTask.reset();
        recognizer.reset();
        std::lock_guard lock(earlier.mutex);
        EXPECT_TRUE(earlier.results.empty()) << "no report after cancel";
    }
}

} // namespace
