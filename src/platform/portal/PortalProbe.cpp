/*
 * Finds out which portal interfaces Kelto can use here by reading their D-Bus properties, and
 * turns what is missing into a reason and steps for people. The questions go in order, shortcuts,
 * remote keyboard, clipboard, and the run ends early once an answer makes the later ones
 * pointless. Each read blocks the calling thread for up to timeoutMs and there are at most four,
 * so 500 ms can add up to two seconds.
 */
#include "platform/portal/PortalProbe.h"

#include "platform/portal/PortalGlobalShortcuts.h"
#include "platform/portal/PortalRemoteDesktop.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

namespace kelto::portal {

namespace {

constexpr uint kKeyboardDevice = 1;

// Doubles as the mark of a portal that did not answer: probeDesktopPortal() compares steps with
// this text, so missing() must give it in that case only.
const QString kInstallSteps = QStringLiteral(
    "Install the desktop portal and your desktop's part of it, e.g. \"sudo apt install xdg-desktop-portal "
    "xdg-desktop-portal-gnome\" on GNOME or \"sudo apt install xdg-desktop-portal xdg-desktop-portal-kde\" on KDE "
    "Plasma, then log out and in.");

// value counts only when ok is true, error only when it is false.
struct PropertyRead {
    bool ok = false;
    QVariant value;
    QDBusError error;
};

PropertyRead readProperty(const QDBusConnection& bus, const char* interface, const char* property, int timeoutMs)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObjectPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(interface) << QString::fromLatin1(property);
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    // A reply without arguments counts as a failure too. Its QDBusError has the type NoError, so
    // missing() takes the default branch and reports the interface as not offered.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {false, {}, QDBusError(reply)};
    // Get wraps the property in a D-Bus variant, which is unwrapped here so that callers can use
    // toUInt() directly.
    return {true, reply.arguments().constFirst().value<QDBusVariant>().variant(), {}};
}

// Why an interface cannot be read: no portal at all, or a portal without it.
PortalInterfaceStatus missing(const QDBusError& error, const QString& what, const QString& withoutIt)
{
    PortalInterfaceStatus status;
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::Disconnected:
        status.reason = QStringLiteral("The desktop portal does not answer (%1).").arg(error.message());
        status.steps = kInstallSteps;
        break;
    // Any other error came from a portal that does answer, so installing one would not help and
    // the caller's own advice is given.
    default:
        status.reason = QStringLiteral("This desktop's portal offers no %1.").arg(what);
        status.steps = withoutIt;
        break;
    }
    return status;
}

} // namespace

PortalProbeResult probeDesktopPortal(const QDBusConnection& bus, int timeoutMs)
{
    PortalProbeResult result;
    if (!bus.isConnected()) {
        const PortalInterfaceStatus noBus{false, 0, QStringLiteral("There is no session bus."),
                                          QStringLiteral("Start Kelto inside your desktop session.")};
        result.globalShortcuts = noBus;
        result.remoteDesktop = noBus;
        return result;
    }

    const PropertyRead shortcuts = readProperty(bus, kGlobalShortcutsInterface, "version", timeoutMs);
    if (shortcuts.ok) {
        result.globalShortcuts.usable = true;
        result.globalShortcuts.version = shortcuts.value.toUInt();
    } else {
        result.globalShortcuts =
            missing(shortcuts.error, QStringLiteral("global shortcuts"),
                    QStringLiteral("Bind the command \"kelto --toggle\" to a key in your desktop's keyboard "
                                   "shortcut settings."));
    }
    // A portal that did not answer at all will not answer the next question either.
    if (!shortcuts.ok && result.globalShortcuts.steps == kInstallSteps) {
        result.remoteDesktop = result.globalShortcuts;
        return result;
    }

    const PropertyRead remote = readProperty(bus, kRemoteDesktopInterface, "version", timeoutMs);
    if (!remote.ok) {
        result.remoteDesktop = missing(remote.error, QStringLiteral("remote keyboard"),
                                       QStringLiteral("Paste with Ctrl+V yourself after dictating, or let Kelto use "
                                                      "/dev/uinput (see the input-access window)."));
        return result;
    }
    result.remoteDesktop.version = remote.value.toUInt();
    // Version 1 gives false, version 2 and later true. Both this and the version stay filled in
    // even if the keyboard check below fails.
    result.remoteDesktopRemembersConsent = result.remoteDesktop.version >= 2;
    const PropertyRead devices = readProperty(bus, kRemoteDesktopInterface, "AvailableDeviceTypes", timeoutMs);
    // Device types are bits: 3 & 1 is 1, so a keyboard is among them, while 2 & 1 is 0 and ends
    // the probe. A failed read does not count against the portal, as only a clear answer without
    // the bit does.
    if (devices.ok && !(devices.value.toUInt() & kKeyboardDevice)) {
        result.remoteDesktop.reason = QStringLiteral("This desktop's remote-desktop portal offers no keyboard.");
        result.remoteDesktop.steps = QStringLiteral("Paste with Ctrl+V yourself after dictating.");
        return result;
    }
    result.remoteDesktop.usable = true;
    // Asked last and judged on its own: without a clipboard the remote keyboard remains usable.
    const PropertyRead clipboard = readProperty(bus, kClipboardInterface, "version", timeoutMs);
    if (clipboard.ok) {
        result.clipboard.usable = true;
        result.clipboard.version = clipboard.value.toUInt();
    } else {
        result.clipboard = missing(clipboard.error, QStringLiteral("clipboard"), QString());
    }
    return result;
}

} // namespace kelto::portal
