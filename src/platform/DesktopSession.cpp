/*
 * Decides from four environment variables which desktop backend serves the session, and explains
 * the decision in a sentence. The environment is read once into a plain struct, and the choice
 * depends on that struct alone, so it can be exercised with made-up values. The window platform is
 * derived from the same choice, which keeps the two answers consistent.
 */
#include "platform/DesktopSession.h"

#include <QProcessEnvironment>

namespace kelto {

SessionEnvironment SessionEnvironment::fromProcess()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The values fill the struct by position, so their order must follow its member order. An
    // unset variable becomes an empty string.
    return {env.value(QStringLiteral("XDG_SESSION_TYPE")), env.value(QStringLiteral("DISPLAY")),
            env.value(QStringLiteral("WAYLAND_DISPLAY")), env.value(QStringLiteral("XDG_CURRENT_DESKTOP"))};
}

DesktopBackendChoice chooseDesktopBackend(const SessionEnvironment& session)
{
    // Either sign is enough: a session type of "tty" with WAYLAND_DISPLAY set still counts as
    // Wayland.
    const bool wayland = session.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
        !session.waylandDisplay.isEmpty();
    // A Wayland session whose socket is known; without it the compositor cannot be asked what it
    // offers, and Xwayland (if any) is all there is.
    if (wayland && !session.waylandDisplay.isEmpty()) {
        if (!session.display.isEmpty())
            return {DesktopBackend::wayland,
                    QStringLiteral("Wayland session on %1: windows and clipboard through Xwayland on %2")
                        .arg(session.waylandDisplay, session.display)};
        return {DesktopBackend::wayland,
                QStringLiteral("Wayland session on %1 without Xwayland").arg(session.waylandDisplay)};
    }
    if (!session.display.isEmpty()) {
        // With a known socket the function has already returned, so here only the session type
        // said Wayland.
        if (wayland)
            return {DesktopBackend::x11,
                    QStringLiteral("Wayland session without WAYLAND_DISPLAY: X11 services through Xwayland on %1")
                        .arg(session.display)};
        return {DesktopBackend::x11, QStringLiteral("X11 session on %1").arg(session.display)};
    }
    if (wayland)
        return {DesktopBackend::none,
                QStringLiteral("this Wayland session has neither WAYLAND_DISPLAY nor an Xwayland DISPLAY")};
    return {DesktopBackend::none,
            QStringLiteral("there is no graphical session (neither DISPLAY nor WAYLAND_DISPLAY "
                           "is set)")};
}

QString windowPlatformFor(const SessionEnvironment& session)
{
    const DesktopBackendChoice choice = chooseDesktopBackend(session);
    // The xcb plugin needs an X display, so a Wayland session without Xwayland keeps Qt's default.
    if (choice.backend == DesktopBackend::wayland && !session.display.isEmpty())
        return QStringLiteral("xcb");
    return {};
}

} // namespace kelto
