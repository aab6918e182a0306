#include "platform/DesktopSession.h"

#include <QProcessEnvironment>

namespace kelto {

SessionEnvironment SessionEnvironment::fromProcess()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    return {env.value(QStringLiteral("XDG_SESSION_TYPE")), env.value(QStringLiteral("DISPLAY")),
            env.value(QStringLiteral("WAYLAND_DISPLAY"))};
}

DesktopBackendChoice chooseDesktopBackend(const SessionEnvironment& session)
{
    const bool wayland = session.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
        !session.waylandDisplay.isEmpty();
    if (!session.display.isEmpty()) {
        if (wayland)
            return {DesktopBackend::x11,
                    QStringLiteral("Wayland session: X11 services through XWayland on %1").arg(session.display)};
        return {DesktopBackend::x11, QStringLiteral("X11 session on %1").arg(session.display)};
    }
    if (wayland)
        return {DesktopBackend::none,
                QStringLiteral("this Wayland session has no XWayland (DISPLAY is not set), and Kelto has no "
                               "Wayland desktop backend yet")};
    return {DesktopBackend::none,
            QStringLiteral("there is no graphical session (neither DISPLAY nor WAYLAND_DISPLAY "
                           "is set)")};
}

} // namespace kelto
