// A separate process around the real model download, for tests that kill or quit it at chosen
// instants.
//
//   download_probe fetch <folder> <base url> <id> <bytes> <sha256>
//       Runs one ModelDownload to its end. Exit status 0 when the model was installed; the
//       completion message on standard error otherwise.
//   download_probe quit <folder> <base url> <id> <bytes> <sha256> <menu delay ms | -1>
//       The real model store and the real quit path: the desktop shell's "Quit Kelto" and the
//       termination signals and quit events of QuitRequests. Starts the download and prints
//       "started" once bytes arrive; with a delay of 0 or more it then chooses "Quit Kelto" from
//       the status menu after that many milliseconds, otherwise it waits for a signal.
//
// KELTO_PROBE_CHECKPOINT_SECONDS, when set, replaces the download's checkpoint interval.
#include "FakeAudioHardware.h"
#include "UiFakes.h"

#include "app/QuitRequests.h"
#include "models/ModelDownload.h"
#include "models/WhisperModelStore.h"
#include "platform/NullPlatformServices.h"
#include "recording/OfflineEngine.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"
#include "ui/QtDesktopShell.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using namespace kelto;

namespace {

class NoEngine final : public ModelEngine {
public:
    void prepare(const QString&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
    void unload() override {}
};

// Quitting as the application quits, with a download and nothing else to wait for.
class ProbeQuitSteps final : public QuitSteps {
public:
    explicit ProbeQuitSteps(WhisperModelStore& store) : store_(store) {}
    void cancelRecording() override {}
    void pauseDownload(std::function<void()> settled) override { store_.pauseDownload(std::move(settled)); }
    void unloadEngine(std::function<void()> done) override { done(); }
    void quit() override { QCoreApplication::exit(0); }

private:
    WhisperModelStore& store_;
};

DownloadLimits limitsFromEnvironment()
{
    DownloadLimits limits;
    bool ok = false;
    const double seconds = qEnvironmentVariable("KELTO_PROBE_CHECKPOINT_SECONDS").toDouble(&ok);
    if (ok && seconds > 0)
        limits.checkpointSeconds = seconds;
    return limits;
}

int fetch(const QString& folder, const QString& baseUrl, const WhisperModel& model)
{
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<QString>> outcome;
    ModelDownload download(
        model, folder, [](double, const QString&) {},
        [&](const std::optional<QString>& message) {
            std::lock_guard lock(mutex);
            outcome = message;
            done.notify_all();
        },
        baseUrl, limitsFromEnvironment());
    download.start();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    if (*outcome) {
        std::fprintf(stderr, "%s\n", qPrintable(**outcome));
        return 1;
    }
    return 0;
}

int quit(int argc, char** argv, const QString& folder, const QString& baseUrl, const WhisperModel& model,
         int menuDelayMs)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QtScheduler scheduler;

    static NoEngine engine;
    auto& preferences = *new PreferencesStore; // in memory, kept with the store
    WhisperModelStore::Options options;
    options.folder = folder;
    options.catalogue = {model};
    options.freeSpace = [](const QString&) { return WhisperModelStore::FreeSpace{qint64(1) << 40, {}}; };
    options.makeTransfer = [baseUrl](const WhisperModel& m, const QString& f, DownloadProgress progress,
                                     DownloadCompletion completion) -> std::unique_ptr<ModelTransfer> {
        return std::make_unique<ModelDownload>(m, f, std::move(progress), std::move(completion), baseUrl,
                                               limitsFromEnvironment());
    };
    // Like the application's shared store it lives until the process ends: nothing on the way
    // out (no destructor joining the download) may keep resume data the quit itself did not.
    auto& store = *new WhisperModelStore(scheduler, engine, preferences, options);

    // Wired as the application wires its shell; the windows' other services over fakes (the
    // probe opens no window).
    test::FakePillRecorder recorder;
    LanguageDetectorService languages(preferences, LanguageDetectorService::SystemLocale::current());
    test::FakeAudioHardware hardware;
    NullAccessibilityTrust trust;
    AudioDeviceManager devices(preferences, hardware, scheduler);
    DictationHistoryManager history(preferences, scheduler);
    test::KnowsEveryWord vocabulary;
    QtDesktopShell shell({preferences, recorder, languages, devices, history, store, vocabulary, scheduler, trust});
    ProbeQuitSteps quitSteps(store);
    shell.setQuitSteps(quitSteps);
    shell.setupStatusItem();
    QuitRequests quitRequests([&shell] { shell.applicationShouldTerminate(); });

    bool started = false;
    QObject::connect(&store, &WhisperModelStore::progressChanged, &app, [&] {
        if (started || store.progress() <= 0.0)
            return;
        started = true;
        std::printf("started\n");
        std::fflush(stdout);
        if (menuDelayMs >= 0) {
            QTimer::singleShot(menuDelayMs, &app, [&shell] {
                const QList<QAction*> actions = shell.statusMenu()->actions();
                for (QAction* action : actions)
                    if (action->text() == QStringLiteral("Quit Kelto"))
                        action->trigger();
            });
        }
    });
    store.downloadModel(model);
    const int status = QApplication::exec();
    std::printf("quit: %s\n", qPrintable(store.message()));
    std::fflush(stdout);
    // The process ends here, whatever a download still does: only what the quit kept counts.
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: download_probe fetch|quit <folder> <base url> <id> <bytes> <sha256> [menu delay ms]\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QString baseUrl = QString::fromLocal8Bit(argv[3]);
    const WhisperModel model{QString::fromLocal8Bit(argv[4]), QStringLiteral("Probe"), true,
                             QByteArray(argv[5]).toLongLong(), QString::fromLatin1(argv[6])};
    if (mode == QLatin1String("fetch"))
        return fetch(folder, baseUrl, model);
    if (mode == QLatin1String("quit") && argc >= 8)
        return quit(argc, argv, folder, baseUrl, model, QByteArray(argv[7]).toInt());
    return 2;
}
