// The PocketSphinx recogniser on real speech from pocketsphinx-testdata.
#include "TestEnvironment.h"
#include "platform/linux/PocketSphinxRecognizer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace kelto;
using namespace kelto::linux_platform;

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
            std::this_thread::sleep_for(pause);
    }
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
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return !errors.empty() || (!results.empty() && results.back().isFinal);
        });
    }
    bool waitForAnyResult(int timeoutMs = test::kEventDeadlineMs)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !errors.empty() || !results.empty(); });
    }
};

class PocketSphinxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PocketSphinxModel::installedUsEnglish().isInstalled())
            GTEST_SKIP() << "not run: pocketsphinx-en-us is not installed";
        speech = goForward();
        if (speech.empty())
            GTEST_SKIP() << "not run: pocketsphinx-testdata is not installed";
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
    EXPECT_EQ(std::count_if(deliveries.results.begin(), deliveries.results.end(), [](auto& r) { return r.isFinal; }), 1);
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
    auto request = service.makeRequest({});
    Deliveries deliveries;
    // The decoding thread is held inside its first delivery until the test lets it go.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false;
    bool open = false;
    auto deliver = deliveries.handler();
    auto task = recognizer->recognitionTask(request, [&](std::optional<SpeechRecognitionResult> result,
                                                         std::optional<PlatformError> error) {
        {
            std::unique_lock lock(gateMutex);
            held = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [&] { return open; });
        }
        deliver(std::move(result), std::move(error));
    });
    const auto openGate = [&] {
        {
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gateChanged.notify_all();
    };
    struct OpenAtExit {
        std::function<void()> open;
        ~OpenAtExit() { open(); }
    } openAtExit{openGate};
    feed(*request, speech, 16000.0);
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::milliseconds(test::kEventDeadlineMs), [&] { return held; }));
    }
    // With decoding stopped, the whole utterance is handed over again: appending only queues.
    auto appended = std::async(std::launch::async, [&] { feed(*request, speech, 16000.0); });
    const bool appendReturned = appended.wait_for(std::chrono::milliseconds(test::kEventDeadlineMs)) == std::future_status::ready;
    openGate();
    EXPECT_TRUE(appendReturned) << "appending waited for the decoder";
    appended.wait();
    request->endAudio();
    ASSERT_TRUE(deliveries.waitForFinal());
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
