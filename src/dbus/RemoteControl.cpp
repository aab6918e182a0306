/*
 * Ties the D-Bus service to the process: it keeps the exported object and the control behind it
 * alive together, and decides from the command line whether the process goes on to start at all.
 */
#include "dbus/RemoteControl.h"

#include "app/DictationControl.h"
#include "dbus/DBusControlService.h"
#include "dbus/RemoteCommand.h"

#include <cstdio>

namespace kelto::dbus {

std::unique_ptr<RemoteControl> RemoteControl::publish(DictationController& controller, DictationRecorder* recorder)
{
    std::unique_ptr<RemoteControl> remote(new RemoteControl);
    remote->control_ = std::make_unique<DictationControl>(controller, recorder);
    remote->service_ = std::make_unique<DBusControlService>(*remote->control_, QDBusConnection::sessionBus());
    // The result is not needed: the object is returned either way.
    remote->service_->publish();
    return remote;
}

RemoteControl::~RemoteControl()
{
    // The service holds a reference to *control_, so it has to go first.
    service_.reset();
    control_.reset();
}

// Help wins over a mistake, and a mistake over a remote command.
std::optional<int> RemoteControl::handleCommandLine(int argc, char** argv, const CommandLine& commandLine)
{
    if (commandLine.help) {
        std::fputs(CommandLine::usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (!commandLine.error.isEmpty()) {
        std::fputs((commandLine.error + QLatin1Char('\n')).toUtf8().constData(), stderr);
        return RemoteCommand::refused;
    }
    if (commandLine.remote == CommandLine::Remote::none)
        return std::nullopt;
    return RemoteCommand::run(argc, argv, commandLine.remote);
}

} // namespace kelto::dbus
