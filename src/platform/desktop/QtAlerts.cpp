#include "platform/desktop/QtAlerts.h"

#include <QLoggingCategory>
#include <QMessageBox>

namespace kelto {

namespace {
Q_LOGGING_CATEGORY(lcAlerts, "org.kelto.Kelto.Alerts")
} // namespace

void QtAlerts::showWarning(const QString& title, const QString& message)
{
    // Also in the log: an alert on a screen nobody watches should leave a trace.
    qCInfo(lcAlerts).noquote() << title << "-" << message;
    QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::Ok);
    box.setInformativeText(message);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

} // namespace kelto
