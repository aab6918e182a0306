// The PulseAudio hardware list and capture engine against the test desktop's private server.
#include "FakeRecorderServices.h"
#include "FakeSpeechRecognition.h"
#include "PrivatePortalBus.h"
#include "Skip.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "audio/AudioDeviceManager.h"
#include "audio/AudioEngineController.h"
#include "platform/pulse/PulseAudioBackend.h"
#include "platform/pulse/PulseAudioHardware.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseRecordingPermissions.h"
#include "recording/AudioRecorderManager.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <unistd.h>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace kelto;
using namespace kelto::pulse;

namespace {

const char* kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";

QString pactl(const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A pipe source loaded for one test and unloaded at its end.
struct PipeSource {
    PipeSource(const QString& name, const QString& properties, int channels = 1)
    {
        fifo = QString::fromLocal8Bit(qgetenv("KELTO_TEST_DESKTOP_DIR")) + "/" + name + ".fifo";
        module = pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo, "format=s16le",
                        "rate=16000", QStringLiteral("channels=%1").arg(channels), "source_properties=" + properties});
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

// The capture streams (source outputs) on the shared server: index and source index of each.
std::vector<std::pair<QString, QString>> captureStreams()
{
    std::vector<std::pair<QString, QString>> streams;
    for (const QString& line : pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        if (fields.size() > 1)
            streams.emplace_back(fields[0], fields[1]);
    }
    return streams;
}

// The source a capture stream records from; empty once the stream is gone.
QString sourceOfStream(const QString& stream)
{
    for (const auto& [index, source] : captureStreams())
        if (index == stream)
            return source;
    return {};
}

// Puts the server's default source back when a test that changed it ends.
struct DefaultSourceRestorer {
    QString saved = pactl({"get-default-source"});
    ~DefaultSourceRestorer() { pactl({"set-default-source", saved}); }
};

// A PulseAudio server of this test's own, with one pipe source, that the test stops and starts
// again as it likes (the shared test server must keep running for everyone else).
class PrivatePulseServer {
public:
    PrivatePulseServer() : dir_(QStringLiteral("/tmp/kelto-pa-XXXXXX"))
    {
        const QString path = dir_.path();
        fifo = path + "/mic.fifo";
        address = "unix:" + path + "/native";
        QFile config(path + "/server.pa");
        if (config.open(QIODevice::WriteOnly))
            config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                                        "load-module module-null-sink sink_name=private_null\n"
                                        "load-module module-pipe-source source_name=private_mic file=%2 format=s16le "
                                        "rate=16000 channels=1\n"
                                        "set-default-source private_mic\n"
                                        "set-default-sink private_null\n")
                             .arg(path, fifo)
                             .toUtf8());
    }
    ~PrivatePulseServer() { stop(); }

    // Starts the server and waits until it answers (false when it ends instead: see log()).
    // Off every session bus: the test desktop's sound server may hold the names a PulseAudio takes
    // there (org.PulseAudio1), and a second holder exits.
    bool start()
    {
        const QString path = dir_.path();
        QProcessEnvironment env = test::privateServerEnvironment();
        env.insert("PULSE_RUNTIME_PATH", path + "/runtime");
        env.insert("PULSE_STATE_PATH", path + "/state");
        env.insert("PULSE_SERVER", address);
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start("pulseaudio",
                        {"--daemonize=no", "--exit-idle-time=-1", "-n", "-F", path + "/server.pa",
                         "--log-target=file:" + path + "/pulse.log"});
        if (!process_->waitForStarted(test::kEventDeadlineMs))
            return false;
        return test::waitUntil([&] { return process_->state() == QProcess::NotRunning || answers(); }) && answers();
    }

    // The server's log, for a failure message.
    QString log() const
    {
        QFile file(dir_.path() + "/pulse.log");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Ends the server and waits until it is gone.
    void stop()
    {
        if (!process_)
            return;
        process_->terminate();
        if (!process_->waitForFinished(20000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

    bool answers() const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", address);
        p.setProcessEnvironment(env);
        p.start("pactl", {"info"});
        p.waitForFinished(10000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    qint64 pid() const { return process_ ? process_->processId() : 0; }

    QString fifo;
    QString address;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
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

TEST(PulseAccessProblem, OnlyARefusedLoginReadsAsRefusedAccess)
{
    struct Case {
        int paError;
        MicrophoneAccessProblem expected;
    };
    const Case cases[] = {
        {PA_ERR_CONNECTIONREFUSED, MicrophoneAccessProblem::serverUnreachable},    // not running
        {PA_ERR_CONNECTIONTERMINATED, MicrophoneAccessProblem::serverUnreachable}, // went away
        {PA_ERR_INVALIDSERVER, MicrophoneAccessProblem::serverUnreachable},        // a bad address
        {PA_ERR_TIMEOUT, MicrophoneAccessProblem::serverUnreachable},              // hangs
        {PA_ERR_ACCESS, MicrophoneAccessProblem::refused},
        {PA_ERR_AUTHKEY, MicrophoneAccessProblem::refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PulseRecordingPermissions::problemForConnectError(c.paError), c.expected) << pa_strerror(c.paError);
}

class PulseAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("KELTO_TEST_DESKTOP_DIR"))
            KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: no private PulseAudio (the test command starts one)";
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
        {"kelto_usb", "\"device.description='USB Headset Mic' device.bus=usb device.form_factor=headset\"",
         AudioTransport::usb},
        {"kelto_internal", "\"device.description='Internal Mic' device.form_factor=internal\"",
         AudioTransport::builtIn},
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
    PreferencesStore preferences(test::makeTempDir("devices") + "/preferences.json", scheduler);
    AudioDeviceManager devices(preferences, hardware, scheduler);
    const auto& list = devices.availableInputDevices();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.front().id, QStringLiteral("default"));
    const auto pipe =
        std::find_if(list.begin(), list.end(), [](const AudioInputDevice& d) { return d.id == "kelto_pipe"; });
    ASSERT_NE(pipe, list.end());
    EXPECT_EQ(pipe->name, QStringLiteral("Test Pipe Microphone"));
    EXPECT_EQ(pipe->deviceID, handleOf(hardware, "kelto_pipe"));
    for (const AudioInputDevice& d : list)
        EXPECT_FALSE(d.id.endsWith(".monitor")) << d.id.toStdString();

    // Route rule: a USB microphone with the (virtual) null sink is not trusted; a built-in
    // microphone with a built-in speaker is.
    PipeSource usb("kelto_route_usb",
                   "\"device.description='USB Headset Mic' device.bus=usb device.form_factor=headset\"");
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
        KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";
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
    EXPECT_TRUE(test::waitUntil([&] { return capture.sampleCount() >= expected; }))
        << capture.sampleCount() << " of " << expected;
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
        KELTO_SKIP_WITHOUT(Need::sphinx) << "not run: pocketsphinx-testdata is not installed";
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
    EXPECT_TRUE(test::waitUntil([&] { return capture.sampleCount() >= 16 * 1024; }));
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
    EXPECT_TRUE(test::waitUntil([&] { return capture.sampleCount() >= 1024; }));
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
    ASSERT_TRUE(test::waitUntil([&] { return capture.sampleCount() >= 4096; }));

    const QString source = QString::number(PulseHandle::index(*handle));
    QString stream;
    for (const auto& [index, on] : captureStreams())
        if (on == source)
            stream = index;
    ASSERT_FALSE(stream.isEmpty()) << "no capture stream on the source";

    usb->unload();
    const std::size_t before = capture.sampleCount();
    // The server has dealt with the stream once it is gone or records from another source: only
    // then does "no frames arrived" say anything.
    ASSERT_TRUE(test::waitUntil([&] { return sourceOfStream(stream) != source; }));
    EXPECT_EQ(sourceOfStream(stream), QString()) << "the stream moved to another microphone";
    EXPECT_EQ(capture.sampleCount(), before) << "frames arrived after the microphone went";

    const EngineStartResult again = driver.startEngine(*handle, false, capture.callback());
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->code, kAudioErrorDeviceGone);
    driver.stopEngine(false);
}

TEST_F(PulseAudioTest, AChosenSourceIsPinnedEvenWhenItIsTheDefault)
{
    PulseAudioHardware hardware(connection);
    const auto pipe = handleOf(hardware, "kelto_pipe");
    ASSERT_TRUE(pipe);
    ASSERT_EQ(hardware.defaultInputDevice(), *pipe);

    PulseAudioEngine engine(connection);
    EXPECT_EQ(engine.currentDevice(), std::nullopt) << "following the default is not being bound to it";
    EXPECT_EQ(engine.outputFormat().sampleRate, 16000.0) << "the format still comes from the default source";
    ASSERT_TRUE(AudioDeviceManager::applyDevice(*pipe, engine));
    EXPECT_EQ(engine.currentDevice(), *pipe);

    // The server refuses to move a pinned stream to another source.
    PipeSource other("kelto_move_target", "\"device.description='Other Mic'\"");
    engine.installTap(1024, engine.outputFormat(), [](const AudioBufferView&) {});
    ASSERT_EQ(engine.start(), std::nullopt);
    const QString pipeIndex = QString::number(PulseHandle::index(*pipe));
    QStringList ours;
    for (const auto& [index, source] : captureStreams())
        if (source == pipeIndex)
            ours << index;
    ASSERT_EQ(ours.size(), 1);
    int exitCode = 0;
    pactl({"move-source-output", ours.front(), "kelto_move_target"}, &exitCode);
    EXPECT_NE(exitCode, 0) << "the capture stream could be moved to another microphone";
    engine.reset();
}

TEST_F(PulseAudioTest, UnpluggingAChosenDefaultSourceNeverMovesCaptureToAnother)
{
    DefaultSourceRestorer restoreDefault;
    auto chosen = std::make_unique<PipeSource>("kelto_chosen", "\"device.description='USB Mic' device.bus=usb\"");
    PipeSource other("kelto_other", "\"device.description='Other Mic'\"");
    pactl({"set-default-source", "kelto_chosen"});
    PulseAudioHardware hardware(connection);
    const auto handle = handleOf(hardware, "kelto_chosen");
    const auto otherHandle = handleOf(hardware, "kelto_other");
    const auto pipe = handleOf(hardware, "kelto_pipe");
    ASSERT_TRUE(handle && otherHandle && pipe);
    ASSERT_EQ(hardware.defaultInputDevice(), *handle);

    PulseAudioBackend backend(connection);
    SystemAudioEngineDriver driver(backend);
    Capture capture;
    ASSERT_TRUE(driver.startEngine(*handle, false, capture.callback()).ok());
    writeFifo(chosen->fifo, QByteArray(2 * 4096, '\0'));
    ASSERT_TRUE(test::waitUntil([&] { return capture.sampleCount() >= 4096; }));

    chosen->unload();
    const std::size_t before = capture.sampleCount();

    // Whichever source the server falls back to, it now delivers audio: streams pinned to each
    // of them show when it has arrived.
    struct Witness {
        std::unique_ptr<PulseAudioEngine> engine;
        Capture capture;
        QString fifo;
    };
    Witness witnesses[2];
    const std::uint32_t others[2] = {*otherHandle, *pipe};
    witnesses[0].fifo = other.fifo;
    witnesses[1].fifo = QString::fromLocal8Bit(qgetenv("KELTO_TEST_PIPE_SOURCE"));
    for (int i = 0; i < 2; ++i) {
        Witness& w = witnesses[i];
        w.engine = std::make_unique<PulseAudioEngine>(connection);
        ASSERT_TRUE(w.engine->setCurrentDevice(others[i]));
        w.engine->installTap(1024, w.engine->outputFormat(), w.capture.callback());
        ASSERT_EQ(w.engine->start(), std::nullopt);
    }
    const QByteArray loud(2 * 16384, '\x40');
    for (Witness& w : witnesses) {
        writeFifo(w.fifo, loud);
        EXPECT_TRUE(test::waitUntil([&] { return w.capture.sampleCount() >= 16384; })) << w.fifo.toStdString();
        w.engine->reset();
    }
    EXPECT_EQ(capture.sampleCount(), before) << "frames arrived from another microphone";

    // The next start finds the chosen microphone gone.
    const EngineStartResult again = driver.startEngine(*handle, false, capture.callback());
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->code, kAudioErrorDeviceGone);
    driver.stopEngine(false);
}

// A dictation over the real Linux parts and a sound server that is not there at first, goes
// away later and comes back each time.
TEST_F(PulseAudioTest, AnUnreachableSoundServerIsNamedAndTheNextDictationReconnects)
{
    const QString serverMessage = msg::audio::soundServerUnreachable;
    PrivatePulseServer server;
    test::VirtualScheduler scheduler;
    PreferencesStore preferences;
    auto pulse = PulseConnection::create(QStringLiteral("Kelto tests"), server.address);
    ASSERT_TRUE(pulse);
    PulseAudioHardware hardware(pulse);
    PulseAudioBackend backend(pulse);
    PulseRecordingPermissions permissions(pulse, scheduler);
    AudioDeviceManager devices(preferences, hardware, scheduler);
    test::FakeSpeechService speech;
    test::FakeModelSelection models;
    test::FakeModelPreparer modelEngine;
    test::FakeOfflineSessionFactory offline;
    AudioRecorderManager recorder(AudioRecorderManager::Services{
        scheduler, preferences, devices, std::make_unique<SystemAudioEngineDriver>(backend), speech, permissions,
        models, modelEngine, offline, [] { return QStringLiteral("en-US"); }});
    QStringList failures;
    QObject::connect(&recorder, &DictationRecorder::recordingFailed,
                     [&](const QString& message) { failures << message; });

    const auto failsWithTheServerMessage = [&] {
        failures.clear();
        recorder.startRecording();
        ASSERT_TRUE(scheduler.runUntil([&] { return !failures.isEmpty(); }, test::kEventDeadlineMs));
        EXPECT_EQ(failures, QStringList{serverMessage});
        EXPECT_EQ(recorder.statusText(), serverMessage);
        EXPECT_FALSE(recorder.isPreparingToRecord());
    };
    const auto dictationCaptures = [&] {
        failures.clear();
        recorder.startRecording();
        ASSERT_TRUE(
            scheduler.runUntil([&] { return recorder.isRecording() || !failures.isEmpty(); }, test::kEventDeadlineMs));
        ASSERT_TRUE(failures.isEmpty()) << failures.join(' ').toStdString();
        ASSERT_FALSE(speech.requests.empty());
        const auto request = speech.requests.back();
        writeFifo(server.fifo, QByteArray(2 * 8192, '\x20'));
        EXPECT_TRUE(scheduler.runUntil([&] { return request->frames.load() >= 4096; }, test::kEventDeadlineMs));
        recorder.cancelRecording();
    };

    // Kelto started before the sound server.
    failsWithTheServerMessage();
    ASSERT_TRUE(server.start());
    dictationCaptures();

    // The server goes away between two dictations, then comes back.
    server.stop();
    ASSERT_TRUE(test::waitUntil([&] { return permissions.microphoneStatus() != AuthorizationStatus::authorized; }));
    EXPECT_EQ(permissions.microphoneAccessProblem(), MicrophoneAccessProblem::serverUnreachable);
    failsWithTheServerMessage();
    ASSERT_TRUE(server.start());
    dictationCaptures();
    scheduler.runPending();
}

// A sound server that hangs (stopped with SIGSTOP, as a debugger or a frozen session would leave
// it) never holds up the caller: the questions come back at once and are answered once it runs.
TEST(PulseStoppedServer, AskingForTheMicrophoneNeverWaitsForAStoppedServer)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.start());
    test::VirtualScheduler scheduler;
    auto pulse = PulseConnection::create(QStringLiteral("Kelto tests"), server.address);
    ASSERT_TRUE(pulse);
    PulseRecordingPermissions permissions(pulse, scheduler);

    ASSERT_EQ(::kill(static_cast<pid_t>(server.pid()), SIGSTOP), 0);
    struct Continue {
        pid_t pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } continueServer{static_cast<pid_t>(server.pid())};

    // A connection attempt to a stopped server lasts until its 5-second time-out; each question
    // here used to wait for the one before.
    std::vector<bool> answers;
    QElapsedTimer asking;
    asking.start();
    for (int i = 0; i < 3; ++i) {
        permissions.requestMicrophoneAccess([&answers](bool granted) { answers.push_back(granted); });
        EXPECT_NE(permissions.microphoneStatus(), AuthorizationStatus::authorized);
    }
    permissions.requestSpeechRecognitionAuthorization(
        [&answers](AuthorizationStatus status) { answers.push_back(status == AuthorizationStatus::authorized); });
    EXPECT_LT(asking.elapsed(), 2000) << "the questions waited for the stopped server";

    ::kill(continueServer.pid, SIGCONT);
    ASSERT_TRUE(scheduler.runUntil([&] { return answers.size() == 4; }));
    // Whatever the first attempt met, a question asked of the running server is granted.
    std::optional<bool> granted;
    permissions.requestMicrophoneAccess([&granted](bool g) { granted = g; });
    ASSERT_TRUE(scheduler.runUntil([&] { return granted.has_value(); }));
    EXPECT_EQ(granted, true);
    EXPECT_EQ(permissions.microphoneStatus(), AuthorizationStatus::authorized);
}

// A dictation started while the sound server is stopped: the device list, the route and the
// capture stream wait on the audio-engine thread, the main thread goes on turning, and the start
// watchdog ends the attempt with its message.
TEST(PulseStoppedServer, ADictationStartedWhileTheServerIsStoppedNeverHoldsUpTheMainThread)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.start());
    test::VirtualScheduler scheduler;
    PreferencesStore preferences;
    auto pulse = PulseConnection::create(QStringLiteral("Kelto tests"), server.address);
    ASSERT_TRUE(pulse);
    PulseAudioHardware hardware(pulse);
    PulseAudioBackend backend(pulse);
    PulseRecordingPermissions permissions(pulse, scheduler);
    AudioDeviceManager devices(preferences, hardware, scheduler); // lists while the server runs
    ASSERT_GT(devices.availableInputDevices().size(), 1);
    test::FakeSpeechService speech;
    test::FakeModelSelection models;
    test::FakeModelPreparer modelEngine;
    test::FakeOfflineSessionFactory offline;
    AudioRecorderManager recorder(AudioRecorderManager::Services{
        scheduler, preferences, devices, std::make_unique<SystemAudioEngineDriver>(backend), speech, permissions,
        models, modelEngine, offline, [] { return QStringLiteral("en-US"); }});
    QStringList failures;
    QObject::connect(&recorder, &DictationRecorder::recordingFailed,
                     [&](const QString& message) { failures << message; });

    // Continued when the test ends (before the recorder joins its engine thread), or after a
    // while, so that a main thread that does wait comes back to fail the test.
    struct Stopped {
        pid_t pid;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread safety;
        explicit Stopped(pid_t p) : pid(p)
        {
            ::kill(pid, SIGSTOP);
            safety = std::thread([this] {
                std::unique_lock lock(mutex);
                ended.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
                ::kill(pid, SIGCONT);
            });
        }
        ~Stopped()
        {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            ended.notify_all();
            safety.join();
        }
    } stopped(static_cast<pid_t>(server.pid()));

    // Each turn of the main thread runs what is due, as the event loop would; none may wait for
    // the server (the hang lasts until the safety continues it, 20 s).
    qint64 longestTurnMs = 0;
    auto turn = [&](const std::function<void()>& work) {
        QElapsedTimer t;
        t.start();
        work();
        longestTurnMs = std::max(longestTurnMs, t.elapsed());
    };
    turn([&] { recorder.startRecording(); });
    for (int i = 0; i < 40 && failures.isEmpty(); ++i) {
        turn([&] { scheduler.advance(0.5); });
        QThread::msleep(5); // not a wait: lets the engine thread post what it has, the loop ends on the failure
    }
    EXPECT_LT(longestTurnMs, 3000) << "the main thread waited for the stopped server";
    ASSERT_FALSE(failures.isEmpty()) << "the start watchdog did not end the attempt";
    EXPECT_FALSE(recorder.isRecording());
}

// The test desktop brings a session bus of its own, where nothing of the machine starts by
// activation (a desktop portal, a sound server) and its own sound server is absent: the programs
// under test never reach the bus of the session the tests were started from, nor the one
// dbus-launch would start for the X display.
TEST_F(PulseAudioTest, TheTestDesktopHasASessionBusOfItsOwnWithoutItsSoundServer)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(address.startsWith("unix:path=" + qEnvironmentVariable("KELTO_TEST_DESKTOP_DIR") + "/"))
        << "not the test desktop's bus: \"" << address.toStdString() << '"';
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("test-desktop-bus"));
        ASSERT_TRUE(bus.isConnected());
        EXPECT_EQ(bus.interface()->activatableServiceNames().value(), QStringList{"org.freedesktop.DBus"});
        EXPECT_FALSE(bus.interface()->isServiceRegistered(QStringLiteral("org.PulseAudio1")).value());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("test-desktop-bus"));
}

// A sound server that a test starts stays off every session bus, so that the test desktop's own
// sound server (or the user's) on the bus the test inherited cannot make it exit: PulseAudio
// exits when the names it takes there (org.PulseAudio1) are already taken. Without a bus in the
// environment libdbus asks dbus-launch (dbus-x11) for the X display's bus, where the first
// private server takes the names and the second exits: both must start.
TEST_F(PulseAudioTest, PrivateSoundServersStartWhereTheSessionBusAlreadyHasOne)
{
    struct EnvironmentRestorer {
        QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        bool wasSet = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        ~EnvironmentRestorer()
        {
            if (wasSet)
                qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
            else
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    } restoreBus;

    // A session bus where another sound server holds PulseAudio's name.
    test::PrivatePortalBus bus({}, false);
    ASSERT_TRUE(bus.ready(false));
    QDBusConnection otherServer = bus.bus();
    ASSERT_TRUE(otherServer.registerService(QStringLiteral("org.PulseAudio1")));
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    {
        PrivatePulseServer server;
        EXPECT_TRUE(server.start()) << server.log().toStdString();
    }

    // No bus in the environment, the X display in it.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    PrivatePulseServer first, second;
    EXPECT_TRUE(first.start()) << first.log().toStdString();
    EXPECT_TRUE(second.start()) << second.log().toStdString();
}

} // namespace
