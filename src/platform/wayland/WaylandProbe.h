#pragma once

#include <QString>

#include <cstdint>
#include <map>

namespace kelto::wayland {

// Whether one road through the compositor's protocols can be used, and if not, why in plain words
// and what the user can do about it.
struct WaylandRoadStatus {
    bool usable = false;
    QString reason;
    QString steps;
};

// What a Wayland compositor offers Kelto's own client connection.
struct WaylandProbe {
    bool connected = false;
    // The globals it offers: interface name → highest version.
    std::map<QString, uint32_t> globals;
    // The paste keystroke through zwp_virtual_keyboard_manager_v1.
    WaylandRoadStatus virtualKeyboard;
    // The frontmost application and activation through zwlr_foreign_toplevel_manager_v1.
    WaylandRoadStatus foreignToplevels;
    // The clipboard through ext_data_control_manager_v1, else zwlr_data_control_manager_v1.
    WaylandRoadStatus dataControl;
    // The data-control interface that would be used; empty when none.
    QString dataControlInterface;
};

// Asks the compositor at `displayName` ($WAYLAND_DISPLAY when empty) which globals it offers:
// one connection and two round trips, then it disconnects. Cheap enough to call again while a
// window that shows the result is open.
WaylandProbe probeWaylandCompositor(const QString& displayName = {});

// The same judgement from a list of globals; `connectionError`, when not empty, says that no
// compositor answered.
WaylandProbe judgeWaylandGlobals(const std::map<QString, uint32_t>& globals, const QString& connectionError = {});

} // namespace kelto::wayland
