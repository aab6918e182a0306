// The kelto executable: single-instance check, then the application, its delegate and the real
// Linux parts behind every seam.
#include "app/CommandLine.h"
#include "app/DesktopComposition.h"
#include "app/LogOutput.h"
#include "app/SingleInstance.h"
#include "dbus/RemoteControl.h"
#include "support/Log.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"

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
        // Commands for the running instance (kelto --toggle, ...) end here.
        const CommandLine commandLine = CommandLine::parse(argc, argv);
        if (const auto status = dbus::RemoteControl::handleCommandLine(argc, argv, commandLine))
            return *status;
        LogOutput::install(commandLine.verbose);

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
        auto application = std::make_unique<DesktopComposition>(PreferencesStore::standard(), scheduler);
        scheduler.post([&application] { application->delegate().applicationDidFinishLaunching(); });
        // On the bus once launched, so that a call that started Kelto finds it ready.
        std::unique_ptr<dbus::RemoteControl> remote;
        scheduler.post([&remote, &application] {
            remote = dbus::RemoteControl::publish(application->delegate(), &application->recorder());
        });
        qCInfo(lcStartup) << "Kelto started, PID" << QCoreApplication::applicationPid();
        const int status = QApplication::exec();
        remote.reset();
        application.reset();
        Scheduler::setMain(nullptr);
        return status;
    }
};

} // namespace kelto

int main(int argc, char** argv) { return kelto::DictationApp::main(argc, argv); }
