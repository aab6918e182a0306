// The kelto executable: single-instance check, then the application and its delegate.
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "delivery/AccessibilityPermissions.h"
#include "models/WhisperModelStore.h"
#include "recording/DictationRecorder.h"
#include "shortcuts/HotkeyManager.h"
#include "platform/linux/X11AccessibilityTrust.h"
#include "support/Log.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"
#include "ui/QtDesktopShell.h"
#include "ui/ServiceAdapters.h"
#include "whisper/WhisperEngine.h"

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
        quitOnTerminationSignals(app);

        QtScheduler scheduler;
        Scheduler::setMain(&scheduler);
        linux_platform::X11AccessibilityTrust trust;
        AccessibilityPermissions::setBackend(&trust);
        WhisperModelStore::setSharedEngine(WhisperEngine::shared());
        QtDesktopShell shell;
        ui::UiServices services = ui::sharedServices(&shell);

        auto delegate = std::make_unique<AppDelegate>(PreferencesStore::standard(), scheduler, &shell);
        AppDelegate* controller = delegate.get();
        QtDesktopShell::Host host;
        host.appState = &controller->appState();
        host.toggleDictation = [controller] { controller->toggleDictationSession(); };
        host.pasteAndClose = [controller] { controller->handlePasteAndClose(); };
        host.cancelAndClose = [controller] { controller->handleCancelAndClose(); };
        host.cancelRecording = [controller] {
            if (DictationRecorder* recorder = controller->recorder())
                recorder->cancelRecording();
        };
        host.pauseDownload = [] { WhisperModelStore::shared().pauseDownload(); };
        host.unloadEngine = [](std::function<void()> done) { WhisperEngine::shared().unload(std::move(done)); };
        shell.setHost(host);
        ui::ShortcutMonitorFunction shortcuts([controller] {
            if (HotkeyManager* hotkeys = controller->hotkeyManager())
                hotkeys->startMonitoring();
        });
        services.shortcuts = &shortcuts;
        shell.setServices(services);
        scheduler.post([&delegate] { delegate->applicationDidFinishLaunching(); });
        qCInfo(lcStartup) << "Kelto started, PID" << QCoreApplication::applicationPid();
        const int status = QApplication::exec();
        delegate.reset();
        AccessibilityPermissions::setBackend(nullptr);
        Scheduler::setMain(nullptr);
        return status;
    }
};

} // namespace kelto

int main(int argc, char** argv) { return kelto::DictationApp::main(argc, argv); }
