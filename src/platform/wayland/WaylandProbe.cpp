/*
 * Turns the list of globals a compositor advertises into a verdict on three features: virtual
 * keyboard, window list and clipboard. judgeWaylandGlobals() does all the judging from plain data,
 * without a connection; probeWaylandCompositor() only obtains the globals, or an error, and passes
 * them on. Each feature is judged on its own, so one can be usable while the others carry a reason
 * and steps for the user.
 */
#include "platform/wayland/WaylandProbe.h"

#include "platform/wayland/WaylandConnection.h"

namespace kelto::wayland {

namespace {

// Presence alone counts; the advertised version is not looked at.
bool offers(const std::map<QString, uint32_t>& globals, const char* interface)
{
    return globals.count(QString::fromLatin1(interface)) != 0;
}

WaylandRoadStatus missing(QString reason, QString steps)
{
    return WaylandRoadStatus{false, std::move(reason), std::move(steps)};
}

} // namespace

WaylandProbe judgeWaylandGlobals(const std::map<QString, uint32_t>& globals, const QString& connectionError)
{
    WaylandProbe probe;
    // Without a connection all three features get the same reason, `connected` stays false and the
    // globals stay empty.
    if (!connectionError.isEmpty()) {
        const QString steps =
            QStringLiteral("Start Kelto from inside your Wayland session (its WAYLAND_DISPLAY variable must be set).");
        probe.virtualKeyboard = probe.foreignToplevels = probe.dataControl = missing(connectionError, steps);
        return probe;
    }
    probe.connected = true;
    probe.globals = globals;
    const bool seat = offers(globals, "wl_seat");
    const QString noSeat =
        QStringLiteral("The desktop reports no seat (keyboard and clipboard) to Wayland applications.");
    const QString noSeatSteps = QStringLiteral("Log in to a desktop session with a keyboard, then restart Kelto.");

    // The protocol is checked before the seat, so a desktop lacking both gets the message about
    // the protocol. The other two features follow the same order.
    if (!offers(globals, "zwp_virtual_keyboard_manager_v1")) {
        probe.virtualKeyboard = missing(
            QStringLiteral("This desktop does not let applications type through a virtual keyboard "
                           "(zwp_virtual_keyboard_manager_v1); GNOME and KDE Plasma keep it to themselves."),
            QStringLiteral("Nothing to change here: Kelto pastes through the desktop's remote-desktop permission or "
                           "/dev/uinput instead."));
    } else if (!seat) {
        probe.virtualKeyboard = missing(noSeat, noSeatSteps);
    } else {
        probe.virtualKeyboard.usable = true;
    }

    if (!offers(globals, "zwlr_foreign_toplevel_manager_v1")) {
        probe.foreignToplevels = missing(
            QStringLiteral("This desktop does not tell applications which window is in front "
                           "(zwlr_foreign_toplevel_manager_v1)."),
            QStringLiteral("Nothing to change: Kelto pastes into the window that has the keyboard focus and does not "
                           "bring the dictation's window back to the front."));
    } else if (!seat) {
        probe.foreignToplevels = missing(noSeat, noSeatSteps);
    } else {
        probe.foreignToplevels.usable = true;
    }

    // The ext interface wins when both are offered. The name is recorded before the seat is
    // checked, so with data control but no seat, dataControlInterface is filled in while
    // dataControl is not usable.
    if (offers(globals, "ext_data_control_manager_v1"))
        probe.dataControlInterface = QStringLiteral("ext_data_control_manager_v1");
    else if (offers(globals, "zwlr_data_control_manager_v1"))
        probe.dataControlInterface = QStringLiteral("zwlr_data_control_manager_v1");
    if (probe.dataControlInterface.isEmpty()) {
        probe.dataControl = missing(
            QStringLiteral("This desktop does not let applications read and restore the clipboard in the background "
                           "(ext_data_control_manager_v1 or zwlr_data_control_manager_v1)."),
            QStringLiteral(
                "Keep Xwayland available (Kelto uses the clipboard through it), or use a desktop that offers "
                "data control, such as sway, Hyprland or KDE Plasma 6."));
    } else if (!seat) {
        probe.dataControl = missing(noSeat, noSeatSteps);
    } else {
        probe.dataControl.usable = true;
    }
    return probe;
}

WaylandProbe probeWaylandCompositor(const QString& displayName)
{
    QString error;
    const auto connection = WaylandConnection::open(displayName, &error);
    // The fallback text matters: an empty error would be read as a successful connection that
    // offers no globals, and the user would be told the desktop lacks each protocol.
    if (!connection)
        return judgeWaylandGlobals({}, error.isEmpty() ? QStringLiteral("No Wayland compositor answers.") : error);
    // The probe stores its own copy of the globals, so it stays valid after the connection closes
    // on return.
    return judgeWaylandGlobals(connection->globals());
}

} // namespace kelto::wayland
