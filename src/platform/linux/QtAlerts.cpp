/*
 * Shows a warning box on top of other windows and blocks the caller in exec() until the user
 * dismisses it.
 */
#include "platform/linux/QtAlerts.h"

#include <QMessageBox>

namespace kelto::linux_platform {

void QtAlerts::showWarning(const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
    box.setInformativeText(message);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

} // namespace kelto::linux_platform
