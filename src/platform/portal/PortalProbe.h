#pragma once

#include <QDBusConnection>
#include <QString>

namespace kelto::portal {

// Whether one portal interface can serve Kelto here.
struct PortalInterfaceStatus {
    bool usable = false;
    uint version = 0; // the interface's `version` property; 0 when absent
    QString reason;   // when not usable: why, for people
    QString steps;    // when not usable: what the user can do about it
};

struct PortalProbeResult {
    PortalInterfaceStatus globalShortcuts;
    PortalInterfaceStatus remoteDesktop;
    // The remote keyboard's consent is remembered between starts (RemoteDesktop version 2 or later).
    bool remoteDesktopRemembersConsent = false;
    // Asked only where the remote keyboard is offered: the clipboard serves its sessions only.
    PortalInterfaceStatus clipboard;
};

// Asks the desktop portal on `bus` which of the interfaces it offers, reading each one's
// `version` property (and for the remote desktop whether it offers a keyboard). Blocks for at
// most `timeoutMs` per question; starting the portal through bus activation counts in it.
PortalProbeResult probeDesktopPortal(const QDBusConnection& bus, int timeoutMs = 3000);

} // namespace kelto::portal
