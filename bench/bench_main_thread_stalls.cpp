// The longest time the main thread's event loop does not turn while
//   (a) the sensitivity slider of the settings window is dragged to and fro for 5 s,
//   (b) the sound server is stopped (SIGSTOP) and continued during a dictation, then ended and
//       started again between two dictations,
//   (c) a model downloads from a loopback HTTP server.
// A watchdog timer asks to run every 2 ms; the longest gap between two of its runs, less that
// interval, is the stall. Goal: under 50 ms in each. The real parts throughout: the settings page
// over the real preferences store, the application's composition (recorder, PulseAudio backend,
// PocketSphinx) over a PulseAudio server of the program's own with a pipe microphone, and
// ModelDownload over libcurl. Prints the machine's load with the figures.
//
//   build/bench/bench_main_thread_stalls        (needs pulseaudio, python3, pocketsphinx-en-us)
#include "app/DesktopComposition.h"
#include "models/ModelDownload.h"
#include "platform/NullPlatformServices.h"
#include "platform/pulse/PulseAudioHardware.h"
#include "platform/pulse/PulseConnection.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"
#include "text/LanguageDetectorService.h"
#include "ui/GeneralSettingsPage.h"

#include "../tests/support/ModelTestServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace kelto;

namespace {

constexpr int kTickMs = 2;
constexpr int kDeadlineMs = 60000; // bounds a wait that never ends; never reached when all is well

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// Notes the longest gap between two runs of a timer on the main thread.
class StallWatch {
public:
    StallWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (now - last_ > longest_) {
                longest_ = now - last_;
                longestStep_ = step_;
            }
            last_ = now;
        });
    }
    // Leaves out the time the program itself blocks (starting and ending the sound server).
    void hold() { timer_.stop(); }
    void resume()
    {
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    // Names what the program does from now on, to tell where the longest stall fell.
    void step(const char* what) { step_ = what; }
    const char* longestStep() const { return longestStep_; }
    void start()
    {
        longest_ = 0;
        step_ = longestStep_ = "start";
        clock_.start();
        last_ = clock_.nsecsElapsed();
        timer_.start();
    }
    // The longest stall in milliseconds.
    double stop()
    {
        timer_.stop();
        return std::max(0.0, static_cast<double>(longest_) / 1e6 - kTickMs);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    const char* step_ = "";
    const char* longestStep_ = "";
};

// Turns the event loop until `done` or the deadline.
template <typename Pred>
bool spinUntil(Pred done, int deadlineMs = kDeadlineMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    spinUntil([&] { return t.elapsed() >= ms; });
}

// A PulseAudio server of this program's own with a pipe microphone, on no session bus.
class PrivateSoundServer {
public:
    PrivateSoundServer() : dir_(QStringLiteral("/tmp/kelto-stalls-XXXXXX"))
    {
        fifo = dir_.path() + QStringLiteral("/mic.fifo");
        address = QStringLiteral("unix:") + dir_.path() + QStringLiteral("/native");
        QFile config(dir_.path() + QStringLiteral("/server.pa"));
        if (config.open(QIODevice::WriteOnly))
            config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                                        "load-module module-null-sink sink_name=stalls_null\n"
                                        "load-module module-pipe-source source_name=stalls_mic file=%2 format=s16le "
                                        "rate=16000 channels=1\n"
                                        "set-default-source stalls_mic\nset-default-sink stalls_null\n")
                             .arg(dir_.path(), fifo)
                             .toUtf8());
    }
    ~PrivateSoundServer() { stop(); }

    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), dir_.path() + QStringLiteral("/state"));
        // Off every desktop bus: a bus-activated PulseAudio name taken elsewhere would end it.
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir_.path() + "/no-bus");
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                         QStringLiteral("-F"), dir_.path() + QStringLiteral("/server.pa"),
                         QStringLiteral("--log-target=file:") + dir_.path() + QStringLiteral("/pulse.log")});
        if (!process_->waitForStarted(10000))
            return false;
        auto probe = pulse::PulseConnection::create(QStringLiteral("stalls probe"), address);
        QElapsedTimer t;
        t.start();
        while (!(probe && probe->ensureReady()) && t.elapsed() < kDeadlineMs)
            QThread::msleep(50);
        return probe && probe->isReady();
    }
    void stop()
    {
        if (!process_)
            return;
        ::kill(static_cast<pid_t>(process_->processId()), SIGCONT);
        process_->terminate();
        if (!process_->waitForFinished(20000))
            process_->kill();
        process_->waitForFinished(5000);
        process_.reset();
    }
    void pause() { ::kill(static_cast<pid_t>(process_->processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(process_->processId()), SIGCONT); }

    QString fifo;
    QString address;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
};

// Feeds the pipe microphone with quiet noise in real time, 20 ms at a time, until told to end.
// Writes wait while the server is stopped; a server that ends breaks the pipe, and the feeder
// opens the next one.
class MicrophoneFeeder {
public:
    explicit MicrophoneFeeder(QString fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
    ~MicrophoneFeeder()
    {
        stopping_ = true;
        // Unblocks an open() that waits for a reader.
        const int fd = ::open(QFile::encodeName(fifo_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0)
            ::close(fd);
    }

private:
    void run()
    {
        QByteArray chunk(640, Qt::Uninitialized); // 320 samples: 20 ms at 16 kHz
        QRandomGenerator random(7);
        while (!stopping_) {
            const int fd = ::open(QFile::encodeName(fifo_).constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            while (!stopping_) {
                auto* samples = reinterpret_cast<qint16*>(chunk.data());
                for (int i = 0; i < 320; ++i)
                    samples[i] = static_cast<qint16>(random.bounded(-600, 600));
                if (::write(fd, chunk.constData(), static_cast<size_t>(chunk.size())) < 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
        }
    }

    QString fifo_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::map<QString, PreferenceValue> typicalPreferences()
{
    std::map<QString, PreferenceValue> v;
    v.emplace(prefkey::HistoryEnabled, true);
    v.emplace(prefkey::SelectedLanguageLocale, QStringLiteral("en-US"));
    v.emplace(prefkey::DictationEngineModel, prefkey::SystemRecognizerModelId);
    v.emplace(prefkey::DidShowSpeechModelSetupV1, true);
    v.emplace(prefkey::DictationHistoryItemsV3Local, QByteArray(60 * 1024, 'h')); // a few hundred entries
    return v;
}

void report(const char* what, StallWatch& watch, const QString& loadBefore, const QString& detail)
{
    const double stallMs = watch.stop();
    std::printf("%s: longest main-thread stall %.1f ms, during \"%s\" (%s); load average %s before, %s after\n", what,
                stallMs, watch.longestStep(), qPrintable(detail), qPrintable(loadBefore), qPrintable(loadAverage()));
    std::fflush(stdout);
}

// (a) Five seconds of dragging, a value change each frame.
bool sliderDrag(StallWatch& watch, Scheduler& scheduler, PreferencesStore& preferences, PrivateSoundServer& server)
{
    auto connection = pulse::PulseConnection::create(QStringLiteral("Kelto bench"), server.address);
    pulse::PulseAudioHardware hardware(connection);
    AudioDeviceManager devices(preferences, hardware, scheduler);
    LanguageDetectorService languages(preferences, {QStringLiteral("en_US"), QStringLiteral("US")});
    NullAccessibilityTrust trust;
    GeneralSettingsPage page(preferences, languages, devices, trust);
    page.resize(600, 800);
    page.show();
    QSlider* slider = page.sensitivitySlider();
    int changes = 0;
    QObject::connect(slider, &QSlider::valueChanged, [&changes] { ++changes; });

    const QString load = loadAverage();
    watch.start();
    QElapsedTimer drag;
    drag.start();
    QTimer frames;
    frames.setInterval(16);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        // To and fro across the whole range once a second.
        const double phase = std::fmod(drag.elapsed() / 1000.0, 1.0);
        const double along = phase < 0.5 ? phase * 2 : 2 - phase * 2;
        slider->setSliderPosition(slider->minimum() +
                                  static_cast<int>(std::lround(along * (slider->maximum() - slider->minimum()))));
    });
    watch.step("dragging");
    slider->setSliderDown(true);
    frames.start();
    spinFor(5000);
    frames.stop();
    slider->setSliderDown(false);
    watch.step("the last save");
    // The last change reaches the disk.
    const bool saved = spinUntil([&] { return !preferences.hasUnsavedChanges(); });
    report("(a) sensitivity slider dragged for 5 s", watch, load,
           QStringLiteral("%1 value changes, the last saved: %2").arg(changes).arg(saved ? "yes" : "no"));
    return saved;
}

// (b) A dictation while the server is stopped and continued; then the server ends and starts
// again between dictations.
bool soundServerStops(StallWatch& watch, Scheduler& scheduler, PreferencesStore& preferences,
                      PrivateSoundServer& server)
{
    DesktopComposition application(preferences, scheduler);
    AudioRecorderManager& recorder = application.recorder();
    QStringList failures;
    int finals = 0;
    QObject::connect(&recorder, &DictationRecorder::recordingFailed, [&](const QString& m) { failures << m; });
    QObject::connect(&recorder, &DictationRecorder::finalRecordingFinished, [&] { ++finals; });
    auto feeder = std::make_unique<MicrophoneFeeder>(server.fifo);

    const QString load = loadAverage();
    watch.start();
    watch.step("starting the dictation");
    recorder.startRecording();
    if (!spinUntil([&] { return recorder.isRecording() || !failures.isEmpty(); }) || !recorder.isRecording()) {
        std::printf("(b) the dictation did not start: %s\n", qPrintable(failures.join(QLatin1Char(' '))));
        return false;
    }
    watch.step("recording");
    spinFor(1000);
    watch.step("recording, the server stopped");
    server.pause();
    spinFor(3000);
    watch.step("recording, the server continued");
    server.resume();
    spinFor(1000);
    watch.step("stopping the dictation");
    recorder.stopRecording();
    spinUntil([&] { return finals > 0 || !failures.isEmpty(); });

    watch.hold();
    feeder.reset();
    server.stop();
    watch.resume();
    failures.clear();
    watch.step("a dictation without a server");
    recorder.startRecording();
    spinUntil([&] { return !failures.isEmpty() || recorder.isRecording(); });
    const QString whileGone = failures.value(0, QStringLiteral("no failure"));
    watch.hold();
    if (!server.start())
        return false;
    feeder = std::make_unique<MicrophoneFeeder>(server.fifo);
    watch.resume();
    watch.step("the server back");
    failures.clear();
    spinFor(700);
    watch.step("a dictation with the server back");
    recorder.startRecording();
    const bool again =
        spinUntil([&] { return recorder.isRecording() || !failures.isEmpty(); }) && recorder.isRecording();
    spinFor(1000);
    recorder.cancelRecording();
    spinFor(200);
    report("(b) sound server stopped 3 s during a dictation, then ended and started again", watch, load,
           QStringLiteral("dictation with the server gone: \"%1\"; the next one recorded: %2")
               .arg(whileGone.left(60), again ? "yes" : "no"));
    feeder.reset();
    return again;
}

// (c) A model downloads from the loopback server; progress is handed to the main thread as the
// model store does.
bool modelDownload(StallWatch& watch, Scheduler& scheduler)
{
    constexpr qint64 kBytes = 256LL * 1024 * 1024;
    QTemporaryDir served;
    QTemporaryDir folder;
    QByteArray content(kBytes, Qt::Uninitialized);
    QRandomGenerator random(3);
    random.fillRange(reinterpret_cast<quint32*>(content.data()), static_cast<qsizetype>(kBytes / 4));
    {
        QFile f(served.path() + QStringLiteral("/stalls.bin"));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != kBytes)
            return false;
    }
    const WhisperModel model{
        QStringLiteral("stalls"), QStringLiteral("Stalls"), true, kBytes,
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())};
    content.clear();
    test::ModelTestServer server(served.path());
    if (!server.ok())
        return false;
    QObject receiver;
    double fraction = 0;
    int reports = 0;
    std::optional<std::optional<QString>> ending;
    const QString load = loadAverage();
    watch.start();
    ModelDownload download(
        model, folder.path(),
        [&](double f, const QString&) { scheduler.post(&receiver, [&, f] { fraction = f, ++reports; }); },
        [&](const std::optional<QString>& message) { scheduler.post(&receiver, [&, message] { ending = message; }); },
        server.baseUrl());
    watch.step("downloading");
    download.start();
    spinUntil([&] { return ending.has_value(); });
    report("(c) a 256 MiB model downloaded from a loopback server", watch, load,
           QStringLiteral("%1 progress reports, %2").arg(reports).arg(ending && !*ending ? "installed" : "failed"));
    return ending && !*ending;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No desktop services: the composition must not reach for the session's display or server.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    QApplication app(argc, argv);
    QtScheduler scheduler;
    std::printf("machine: %d cores, load average %s\n", QThread::idealThreadCount(), qPrintable(loadAverage()));

    PrivateSoundServer server;
    if (!server.start()) {
        std::printf("the private PulseAudio did not start\n");
        return 1;
    }
    qputenv("PULSE_SERVER", server.address.toUtf8());
    PreferencesStore preferences(home.path() + QStringLiteral("/config/Kelto/preferences.json"), scheduler);
    for (const auto& [key, value] : typicalPreferences())
        preferences.set(key, value);
    preferences.flush();

    StallWatch watch;
    // What the machine's load alone costs: the loop with nothing to do.
    const QString idleLoad = loadAverage();
    watch.start();
    watch.step("idle");
    spinFor(5000);
    report("reference: the event loop idle for 5 s", watch, idleLoad, QStringLiteral("nothing to do"));
    bool ok = sliderDrag(watch, scheduler, preferences, server);
    ok = soundServerStops(watch, scheduler, preferences, server) && ok;
    ok = modelDownload(watch, scheduler) && ok;
    preferences.flush();
    return ok ? 0 : 1;
}
