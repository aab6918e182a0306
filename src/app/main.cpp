// The kelto executable: single-instance check, then the application, its delegate and the real
// Linux parts behind every seam.
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "audio/AudioDeviceManager.h"
#include "audio/AudioEngineController.h"
#include "delivery/AccessibilityPermissions.h"
#include "models/ModelSelection.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/MinimalPillPanel.h"
#include "recording/AudioRecorderManager.h"
#include "recording/OfflineRecognitionSession.h"
#include "support/Log.h"
#include "support/NotificationHub.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"
#include "ui/QtDesktopShell.h"
#include "whisper/WhisperEngine.h"
#include "whisper/WhisperSessionFactory.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace kelto {

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop so that the normal quit path runs.
void quitOnTerminationSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Until the model store is part of the build, dictation runs on the system recogniser: no
// offline model counts as installed.
class SystemRecognizerOnly final : public ModelSelection {
public:
    void refresh() override {}
    QString selectedID() const override { return kSystemRecognizerModelID; }
    std::optional<SelectedWhisperModel> selectedModel() const override { return std::nullopt; }
    bool isInstalled(const QString&) const override { return false; }
    QString folder() const override { return {}; }
    void setSessionActive(bool) override {}
};

} // namespace

struct DictationApp {
    static int main(int argc, char** argv)
    {
        // The duplicate check comes before the application object: a duplicate must not open a
        // display connection, windows or the preferences.
        const QString appId = QString::fromLatin1(kAppId);
        SingleInstance instance(appId);
        if (const auto otherPid = instance.acquire()) {
            std::fputs(qPrintable(SingleInstance::duplicateMessage(*otherPid) + QLatin1Char('\n')), stdout);
            std::fflush(stdout);
            return 0;
        }

        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            std::fputs("Kelto needs a graphical desktop session, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n", stderr);
            return 1;
        }

        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kelto"));
        QApplication::setOrganizationName(QStringLiteral("Kelto"));
        QApplication::setDesktopFileName(appId);
        QApplication::setQuitOnLastWindowClosed(false);
        quitOnTerminationSignals(app);

        QtScheduler scheduler;
        Scheduler::setMain(&scheduler);
        PreferencesStore& preferences = PreferencesStore::standard();
        NotificationHub& notifications = NotificationHub::shared();

        linux_platform::LinuxPlatform platform;
        AccessibilityPermissions::setBackend(&platform.accessibilityTrust());

        AudioDeviceManager devices(preferences, platform.audioHardware(), notifications, scheduler);
        AudioDeviceManager::setShared(&devices);
        SystemRecognizerOnly models;
        WhisperEngine& whisper = WhisperEngine::shared();
        WhisperSessionFactory offlineSessions(whisper);
        AudioRecorderManager recorder({scheduler, preferences, notifications, devices,
                                       std::make_unique<SystemAudioEngineDriver>(platform.audioBackend()),
                                       platform.speechRecognition(), platform.recordingPermissions(), models, whisper,
                                       offlineSessions, [&preferences] {
                                           return preferences.stringValue(prefkey::SelectedLanguageLocale)
                                               .value_or(QStringLiteral("en-US"));
                                       }});

        linux_platform::MinimalPillPanel pill;
        QtDesktopShell shell;
        AppServices services;
        services.recorder = &recorder;
        services.workspace = platform.workspace();
        services.pasteboard = &platform.pasteboard();
        services.pasteKeystroke = platform.pasteKeystroke();
        services.hotKeyRegistrar = platform.hotKeyRegistrar();
        services.eventMonitors = platform.eventMonitors();
        services.alerts = &platform.alerts();
        services.pillPanel = &pill;

        auto delegate = std::make_unique<AppDelegate>(preferences, scheduler, &shell, services);
        QObject::connect(&delegate->appState(), &AppState::textChanged, &pill,
                         [&pill, &delegate] { pill.setText(delegate->appState().text()); });
        scheduler.post([&delegate] { delegate->applicationDidFinishLaunching(); });
        qCInfo(lcStartup) << "Kelto started, PID" << QCoreApplication::applicationPid();
        const int status = QApplication::exec();
        recorder.cancelRecording();
        delegate.reset();
        AudioDeviceManager::setShared(nullptr);
        AccessibilityPermissions::setBackend(nullptr);
        Scheduler::setMain(nullptr);
        return status;
    }
};

} // namespace kelto

int main(int argc, char** argv) { return kelto::DictationApp::main(argc, argv); }
