#pragma once

#include "app/CommandLine.h"

#include <QDBusConnection>
#include <QString>

namespace kelto::dbus {

// `kelto --toggle` and its siblings: sends the command to the running instance on the session
// bus and turns the answer into an exit status and the lines to print. Toggle and Start let the
// bus start Kelto when it is not running.
class RemoteCommand {
public:
    enum Status { done = 0, refused = 1, notRunning = 2 };

    struct Result {
        Status status = done;
        // For standard output (--status) and standard error (reasons).
        QString output;
        QString error;
    };

    static Result send(CommandLine::Remote command, QDBusConnection bus);

    // The whole client: a core application, the session bus, the call, the printing. Returns
    // the exit status.
    static int run(int argc, char** argv, CommandLine::Remote command);
};

} // namespace kelto::dbus
