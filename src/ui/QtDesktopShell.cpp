#include "ui/QtDesktopShell.h"

#include <QApplication>

namespace kelto {

void QtDesktopShell::setRegularActivationPolicy()
{
    // The tray keeps the application alive without a window.
    QApplication::setQuitOnLastWindowClosed(false);
}

// The windows and menus below are filled in with the interface.
void QtDesktopShell::setApplicationIcon() {}
void QtDesktopShell::setupStandardEditMenu() {}
void QtDesktopShell::setupFloatingPillWidget() {}
void QtDesktopShell::setupStatusItem() {}
void QtDesktopShell::showSettings(SettingsTab) {}
void QtDesktopShell::showAccessibilityModal() {}

} // namespace kelto
