// The PulseAudio hardware list and capture engine against the test desktop's private server.
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "audio/AudioDeviceManager.h"
#include "audio/AudioEngineController.h"
#include "support/NotificationHub.h"
#include "support/PreferencesStore.h"
#include "platform/linux/PulseAudioBackend.h"
#include "platform/linux/PulseAudioHardware.h"
#include "platform/linux/PulseConnection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kelto;
using namespace kelto::linux_platform;

namespace {

const char* kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

QString pactl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A pipe source loaded for one test and unloaded at its end.
struct PipeSource {
    PipeSource(const QString& name, const QString& properties, int channels = 1)
    {
        fifo = QString::fromLocal8Bit(qgetenv("KELTO_TEST_DESKTOP_DIR")) + "/" + name + ".fifo";
        module = pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo,
                        "format=s16le", "rate=16000", QStringLiteral("channels=%1").arg(channels),
                        "source_properties=" + properties});
    }
    ~PipeSource() { unload(); }
    void unload()
    {
        if (!module.isEmpty())
            pactl({"unload-module", module});
        module.clear();
    }
    QString fifo;
    QString module;
};

QByteArray readGoForward()
{
    QFile f(QString::fromLatin1(kGoForward));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes s16le audio into a pipe source's FIFO from a thread, optionally paced in real time.
void writeFifo(const QString& path, const QByteArray& pcm)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path.toStdString();
    qsizetype done = 0;
    while (done < pcm.size()) {
        const ssize_t n = ::write(fd, pcm.constData() + done, size_t(pcm.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

struct Capture {
    std::mutex mutex;
    std::vector<int> frameCounts;
    std::vector<float> samples;
    std::set<int> channelCounts;
    std::set<double> rates;

    AudioEngine::TapCallback callback()
    {
        return [this](const AudioBufferView& buffer) {
            std::lock_guard lock(mutex);
            frameCounts.push_back(buffer.frameCount);
            channelCounts.insert(buffer.channelCount);
            rates.insert(buffer.sampleRate);
            for (int i = 0; i < buffer.frameCount; ++i)
                samples.push_back(buffer.sample(i, 0));
        };
    }
    std::size_t sampleCount()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = test::kEventDeadlineMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("KELTO_TEST_DESKTOP_DIR"))
            GTEST_SKIP() << "not run: no private PulseAudio (the test command starts one)";
        connection = PulseConnection::create(QStringLiteral("Kelto tests"));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->ensureReady());
    }

    std::optional<std::uint32_t> handleOf(PulseAudioHardware& hardware, const QString& uid)
    {
        for (std::uint32_t h : hardware.deviceHandles().value_or(std::vector<std::uint32_t>{}))
            if (hardware.deviceUID(h) == uid)
                return h;
        return std::nullopt;
    }

    std::shared_ptr<PulseConnection> connection;
};

TEST_F(PulseAudioTest, ListsCaptureSourcesWithoutMonitorsAndTheServerDefaults)
{
    PulseAudioHardware hardware(connection);
    const auto handles = hardware.deviceHandles();
    ASSERT_TRUE(handles);
    QStringList uids;
    for (std::uint32_t h : *handles) {
        EXPECT_EQ(hardware.inputStreamCount(h), 1);
        uids << hardware.deviceUID(h).value_or(QString());
    }
    EXPECT_TRUE(uids.contains("kelto_pipe"));
    EXPECT_FALSE(uids.contains("kelto_null.monitor"));

    const auto pipe = handleOf(hardware, "kelto_pipe");
    ASSERT_TRUE(pipe);
    EXPECT_EQ(hardware.deviceName(*pipe), QStringLiteral("Test Pipe Microphone"));
    EXPECT_EQ(hardware.defaultInputDevice(), *pipe);
    const std::uint32_t sink = hardware.defaultOutputDevice();
    EXPECT_TRUE(PulseHandle::isSink(sink));
    EXPECT_EQ(hardware.inputStreamCount(sink), 0);
    EXPECT_EQ(hardware.transportType(*pipe), AudioTransport::virtualDevice);
    EXPECT_FALSE(hardware.isSameDevice(*pipe, sink));
    EXPECT_EQ(hardware.transportType(0), std::nullopt);
    EXPECT_EQ(hardware.deviceName(0x7ffffff0u), std::nullopt);
}

TEST_F(PulseAudioTest, TransportFollowsBusAndFormFactor)
{
    struct Case {
        const char* name;
        const char* properties;
        AudioTransport expected;
    } cases[] = {
        {"kelto_usb", "\"device.description='USB Headset Mic' device.bus=usb device.form_factor=headset\"", AudioTransport::usb},
        {"kelto_internal", "\"device.description='Internal Mic' device.form_factor=internal\"", AudioTransport::builtIn},
        {"kelto_pci", "\"device.description='Line In' device.bus=pci\"", AudioTransport::builtIn},
        {"kelto_bt", "\"device.description='BT Mic' device.bus=bluetooth\"", AudioTransport::bluetooth},
    };
    PulseAudioHardware hardware(connection);
    for (const Case& c : cases) {
        PipeSource source(c.name, c.properties);
        const auto handle = handleOf(hardware, c.name);
        ASSERT_TRUE(handle) << c.name;
        EXPECT_EQ(hardware.transportType(*handle), c.expected) << c.name;
    }
    EXPECT_EQ(handleOf(hardware, "kelto_usb"), std::nullopt) << "unloaded sources leave the list";
}

TEST_F(PulseAudioTest, DeviceManagerListsThePipeSourceAndJudgesRoutesByTransport)
{
    PulseAudioHardware hardware(connection);
    test::VirtualScheduler scheduler;
    PreferencesStore preferences(test::makeTempDir("devices") + "/preferences.json");
    AudioDeviceManager devices(preferences, hardware, NotificationHub::shared(), scheduler);
    const auto& list = devices.availableInputDevices();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.front().id, QStringLiteral("default"));
    const auto pipe = std::find_if(list.begin(), list.end(), [](const AudioInputDevice& d) { return d.id == "kelto_pipe"; });
    ASSERT_NE(pipe, list.end());
    EXPECT_EQ(pipe->name, QStringLiteral("Test Pipe Microphone"));
    EXPECT_EQ(pipe->deviceID, handleOf(hardware, "kelto_pipe"));
    for (const AudioInputDevice& d : list)
        EXPECT_FALSE(d.id.endsWith(".monitor")) << d.id.toStdString();

    // Route rule: a USB microphone with the (virtual) null sink is not trusted; a built-in
    // microphone with a built-in speaker is.
    PipeSource usb("kelto_route_usb", "\"device.description='USB Headset Mic' device.bus=usb device.form_factor=headset\"");
    PipeSource internal("kelto_route_mic", "\"device.description='Internal Mic' device.form_factor=internal\"");
    devices.refreshDevices();
    devices.setSelectedDeviceID("kelto_route_usb");
    EXPECT_FALSE(devices.isVoiceProcessingRouteLikelyCompatible());
    devices.setSelectedDeviceID("kelto_route_mic");
    EXPECT_FALSE(devices.isVoiceProcessingRouteLikelyCompatible()) << "the default output is the virtual null sink";

    const QString speakers = pactl({"load-module", "module-null-sink", "sink_name=kelto_route_speakers",
                                    "sink_properties=\"device.description='Speakers' device.form_factor=internal\""});
    pactl({"set-default-sink", "kelto_route_speakers"});
    EXPECT_TRUE(devices.isVoiceProcessingRouteLikelyCompatible());
    devices.setSelectedDeviceID("kelto_route_usb");
    EXPECT_FALSE(devices.isVoiceProcessingRouteLikelyCompatible());
    pactl({"set-default-sink", "kelto_null"});
    pactl({"unload-module", speakers});
}

TEST_F(PulseAudioTest, CapturesInTheSourceFormatInBlocksOf1024Frames)
{
    const QByteArray pcm = readGoForward();
    if (pcm.isEmpty())
        GTEST_SKIP() << "not run: pocketsphinx-testdata is not installed";
    PulseAudioHardware hardware(connection);
    PulseAudioEngine engine(connection);
    const auto pipe = handleOf(hardware, "kelto_pipe");
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(engine.setCurrentDevice(*pipe));
    EXPECT_EQ(engine.currentDevice(), *pipe);
    const AudioStreamFormat format = engine.outputFormat();
    EXPECT_EQ(format.sampleRate, 16000.0);
    EXPECT_EQ(format.channelCount, 1);

    Capture capture;
    engine.installTap(1024, format, capture.callback());
    ASSERT_EQ(engine.start(), std::nullopt);
    std::thread writer(writeFifo, QString::fromLocal8Bit(qgetenv("KELTO_TEST_PIPE_SOURCE")), pcm);
    writer.join();
    const std::size_t expected = std::size_t(pcm.size() / 2) / 1024 * 1024;
    EXPECT_TRUE(waitFor([&] { return capture.sampleCount() >= expected; })) << capture.sampleCount() << " of " << expected;
    engine.stop();
    engine.removeTap();

    std::lock_guard lock(capture.mutex);
    for (int n : capture.frameCounts)
        ASSERT_EQ(n, 1024);
    EXPECT_EQ(capture.channelCounts, std::set<int>{1});
    EXPECT_EQ(capture.rates, std::set<double>{16000.0});
    // Without voice processing the samples are the file's, as floats (after whatever the pipe
    // still held from earlier writers).
    const auto* s16 = reinterpret_cast<const qint16*>(pcm.constData());
    const std::size_t compared = 16384;
    // Where the file begins: the first position from which its first samples all match.
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k + compared <= capture.samples.size() && !found; ++k) {
        bool match = true;
        for (std::size_t i = 0; i < compared && match; ++i)
            match = std::abs(capture.samples[k + i] - s16[i] / 32768.0f) <= 1e-6;
        if (match)
            found = k;
    }
    ASSERT_TRUE(found) << "the file's samples arrive unchanged and in order";
}

TEST_F(PulseAudioTest, VoiceProcessingKeepsTheBlockSizeAndChangesTheSignal)
{
    const QByteArray pcm = readGoForward();
    if (pcm.isEmpty())
        GTEST_SKIP() << "not run: pocketsphinx-testdata is not installed";
    PulseAudioHardware hardware(connection);
    PulseAudioEngine engine(connection);
    ASSERT_EQ(engine.setVoiceProcessingEnabled(true), std::nullopt);
    EXPECT_TRUE(engine.isVoiceProcessingEnabled());
    ASSERT_TRUE(engine.setCurrentDevice(*handleOf(hardware, "kelto_pipe")));
    Capture capture;
    engine.installTap(1024, engine.outputFormat(), capture.callback());
    ASSERT_EQ(engine.start(), std::nullopt);
    std::thread writer(writeFifo, QString::fromLocal8Bit(qgetenv("KELTO_TEST_PIPE_SOURCE")), pcm);
    writer.join();
    EXPECT_TRUE(waitFor([&] { return capture.sampleCount() >= 16 * 1024; }));
    engine.reset();

    std::lock_guard lock(capture.mutex);
    for (int n : capture.frameCounts)
        ASSERT_EQ(n, 1024);
    const auto* s16 = reinterpret_cast<const qint16*>(pcm.constData());
    double difference = 0;
    for (std::size_t i = 0; i < 16 * 1024; ++i)
        difference += std::abs(capture.samples[i] - s16[i] / 32768.0f);
    EXPECT_GT(difference, 1.0) << "the processed signal differs from the raw one";
}

TEST_F(PulseAudioTest, VoiceProcessingRefusalFallsBackToPlainInput)
{
    // Four channels: a layout the processing library does not take.
    PipeSource quad("kelto_quad", "\"device.description='Quad Mic'\"", 4);
    PulseAudioHardware hardware(connection);
    const auto handle = handleOf(hardware, "kelto_quad");
    ASSERT_TRUE(handle);

    PulseAudioEngine engine(connection);
    engine.setVoiceProcessingEnabled(true);
    ASSERT_TRUE(engine.setCurrentDevice(*handle));
    EXPECT_EQ(engine.outputFormat().channelCount, 4);
    engine.installTap(1024, engine.outputFormat(), [](const AudioBufferView&) {});
    const auto error = engine.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVoiceProcessingErrorDomain);
    engine.reset();

    PulseAudioBackend backend(connection);
    SystemAudioEngineDriver driver(backend);
    Capture capture;
    const EngineStartResult result = driver.startEngine(*handle, true, capture.callback());
    EXPECT_TRUE(result.ok());
    EXPECT_FALSE(result.voiceProcessing);
    EXPECT_TRUE(driver.isVoiceProcessingUnavailable());
    std::thread writer(writeFifo, quad.fifo, QByteArray(4 * 2 * 4096, '\0'));
    writer.join();
    EXPECT_TRUE(waitFor([&] { return capture.sampleCount() >= 1024; }));
    driver.stopEngine(true);
    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(capture.channelCounts, std::set<int>{4});
}

TEST_F(PulseAudioTest, UnpluggingTheChosenSourceEndsCaptureAndTheNextStartReportsItGone)
{
    auto usb = std::make_unique<PipeSource>("kelto_unplug", "\"device.description='USB Mic' device.bus=usb\"");
    PulseAudioHardware hardware(connection);
    const auto handle = handleOf(hardware, "kelto_unplug");
    ASSERT_TRUE(handle);
    PulseAudioBackend backend(connection);
    SystemAudioEngineDriver driver(backend);
    Capture capture;
    ASSERT_TRUE(driver.startEngine(*handle, false, capture.callback()).ok());
    std::thread writer(writeFifo, usb->fifo, QByteArray(2 * 4096, '\0'));
    writer.join();
    ASSERT_TRUE(waitFor([&] { return capture.sampleCount() >= 4096; }));

    usb->unload();
    const std::size_t before = capture.sampleCount();
    QThread::msleep(300);
    EXPECT_EQ(capture.sampleCount(), before) << "the stream does not move to another microphone";

    const EngineStartResult again = driver.startEngine(*handle, false, capture.callback());
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->code, kAudioErrorDeviceGone);
    driver.stopEngine(false);
}

} // namespace
