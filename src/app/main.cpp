// The kelto executable: single-instance check, then the application, its delegate and the real
// Linux parts behind every seam.
#include "app/CommandLine.h"
#include "app/DesktopComposition.h"
#include "app/EngineCheck.h"
#include "app/LogOutput.h"
#include "app/QuitRequests.h"
#include "app/SingleInstance.h"
#include "dbus/RemoteControl.h"
#include "platform/DesktopSession.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace kelto {

struct DictationApp {
    static int main(int argc, char** argv)
    {
        // Commands for the running instance (kelto --toggle, ...) end here.
        const CommandLine commandLine = CommandLine::parse(argc, argv);
        if (const auto status = dbus::RemoteControl::handleCommandLine(argc, argv, commandLine))
            return *status;
        LogOutput::install(commandLine.verbose);
        if (commandLine.checkEngine) {
            QCoreApplication app(argc, argv);
            return EngineCheck::run(commandLine.checkModel, commandLine.checkAudio, stdout, stderr);
        }

        // The duplicate check comes before the application object: a duplicate must not open a
        // display connection, windows or the preferences.
        const QString appId = QString::fromLatin1(kAppId);
        SingleInstance instance(appId);
        const SingleInstance::Outcome lock = instance.acquire();
        if (lock.kind == SingleInstance::Outcome::Kind::heldByAnother) {
            std::fputs(qPrintable(SingleInstance::duplicateMessage(lock.otherPid) + QLatin1Char('\n')), stdout);
            std::fflush(stdout);
            return 0;
        }
        if (lock.kind == SingleInstance::Outcome::Kind::unsafe) {
            std::fputs(qPrintable(SingleInstance::unsafeMessage(lock.problem) + QLatin1Char('\n')), stderr);
            return 1;
        }

        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            std::fputs(qPrintable(msg::launch::noGraphicalSession + QLatin1Char('\n')), stderr);
            return 1;
        }

        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            if (const QString platform = windowPlatformFor(SessionEnvironment::fromProcess()); !platform.isEmpty())
                qputenv("QT_QPA_PLATFORM", platform.toLatin1());
        }
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Kelto"));
        QApplication::setApplicationVersion(QStringLiteral(KELTO_VERSION));
        QApplication::setOrganizationName(QStringLiteral("Kelto"));
        QApplication::setDesktopFileName(appId);
        QApplication::setQuitOnLastWindowClosed(false);

        QtScheduler scheduler;
        PreferencesStore preferences(PreferencesStore::defaultFilePath(), scheduler);
        auto application = std::make_unique<DesktopComposition>(preferences, scheduler);
        // Logout, shutdown, kill, Ctrl+C and the session manager quit the way the menu does.
        QuitRequests quitRequests([&application] {
            if (application)
                application->shell().applicationShouldTerminate();
        });
        scheduler.post(&application->delegate(),
                       [&application] { application->delegate().applicationDidFinishLaunching(); });
        // On the bus once launched, so that a call that started Kelto finds it ready.
        std::unique_ptr<dbus::RemoteControl> remote;
        scheduler.post(&application->delegate(), [&remote, &application] {
            remote = dbus::RemoteControl::publish(application->delegate().controller(), &application->recorder());
        });
        qCInfo(lcStartup).noquote() << "Kelto" << QCoreApplication::applicationVersion() << "started, PID"
                                    << QCoreApplication::applicationPid();
        const int status = QApplication::exec();
        remote.reset();
        application.reset();
        // What the last changes left in memory goes to disk now, while the scheduler its writer
        // reports to is still there.
        if (!preferences.flush())
            qCWarning(lcStartup).noquote() << "The last settings changes were not saved to" << preferences.filePath();
        return status;
    }
};

} // namespace kelto

int main(int argc, char** argv) { return kelto::DictationApp::main(argc, argv); }
