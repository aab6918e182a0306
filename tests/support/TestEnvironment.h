#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kelto::test {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR at a fresh temporary
// folder for this process, so tests never touch the user's files.
void isolateUserFolders();

// A fixture or model file: the set-up script's data folder first, then ../shared. Empty when
// neither has it (the test then reports that it did not run).
QString testDataFile(const QString& relativePath);

// A fresh empty folder under the test root.
QString makeTempDir(const QString& name);

// The environment for a server that a test starts (a sound server, a bus): this process's own,
// without the desktop's displays and with no session bus ("disabled:", an address libdbus
// refuses). A server that inherited them would meet the desktop's servers on the desktop's bus,
// or on the bus dbus-launch (dbus-x11) starts for an X display, and could take their names or
// exit because they are taken. Give a server its own bus by setting DBUS_SESSION_BUS_ADDRESS on
// the result.
QProcessEnvironment privateServerEnvironment();

// How long a test waits in real time for an event that another process or thread brings about
// (a window, a log line, a file, a delivery) before it gives up. Waits end as soon as the event
// happens, so this only bounds a failing run: it is generous enough for two cores shared by every
// test of the run.
inline constexpr int kEventDeadlineMs = 60000;

} // namespace kelto::test
