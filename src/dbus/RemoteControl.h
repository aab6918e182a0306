#pragma once

#include "app/CommandLine.h"

#include <memory>
#include <optional>

namespace kelto {
class DictationController;
class DictationControl;
class DictationRecorder;
} // namespace kelto

namespace kelto::dbus {

class DBusControlService;

// The running instance's remote control: the controller's commands and state on the session bus.
class RemoteControl {
public:
    // Publishes org.kelto.Kelto on the session bus. Without a bus Kelto runs on without it (the
    // reason is logged).
    static std::unique_ptr<RemoteControl> publish(DictationController& controller, DictationRecorder* recorder);
    ~RemoteControl();

    // What the command line asks before anything else starts: --help, a mistake, or a command
    // for the running instance. Returns the exit status when the process should end now.
    static std::optional<int> handleCommandLine(int argc, char** argv, const CommandLine& commandLine);

private:
    RemoteControl() = default;
    std::unique_ptr<DictationControl> control_;
    std::unique_ptr<DBusControlService> service_;
};

} // namespace kelto::dbus
