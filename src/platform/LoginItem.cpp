/*
 * Turns "start at login" on and off through one autostart file in the user's config directory, and
 * that file is the only state. setEnabled() writes the text built by entry() for the running
 * executable or deletes the file, while isEnabled() reads the file afresh each time, so changes
 * made outside the program are seen. All of them find the file through path().
 */
#include "platform/LoginItem.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace kelto {

QString LoginItem::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
        QLatin1String(kAppId) + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled()
{
    const QString file = path();
    // A missing file or a directory of that name counts as off.
    if (!QFileInfo(file).isFile())
        return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // An entry the user switched off in the desktop's own settings stays off.
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    // Neither key switches the entry off, so it counts as on; the Exec line is not compared with
    // the running executable.
    return true;
}

QString LoginItem::entry(const QString& executable)
{
    // Desktop-entry quoting: spaces and the reserved characters need the path in quotes.
    QString exec = executable;
    if (exec.contains(QRegularExpression(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`]")))) {
        // Backslashes go first, or those added by the later replacements would be multiplied too.
        // Escapes are doubled because a desktop file is unescaped twice, once as a string value
        // and once as a quoted argument: /opt/a$b is written as "/opt/a\\$b", becomes \$ after the
        // first pass and $ after the second.
        exec.replace(QLatin1Char('\\'), QStringLiteral("\\\\\\\\"));
        exec.replace(QLatin1Char('"'), QStringLiteral("\\\\\""));
        exec.replace(QLatin1Char('`'), QStringLiteral("\\\\`"));
        exec.replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
        exec = QLatin1Char('"') + exec + QLatin1Char('"');
    }
    // Both values go into one arg() call, so a "%2" inside the path is not taken for the icon's
    // place marker.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kelto\n"
                          "Comment=Speak and have your words typed into any application\n"
                          "Exec=%1\n"
                          "Icon=%2\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec, QLatin1String(kAppId));
}

bool LoginItem::setEnabled(bool enabled, QString* error)
{
    const QString file = path();
    if (!enabled) {
        // An entry that is already gone counts as success, so switching off twice is harmless.
        if (!QFileInfo::exists(file) || QFile::remove(file))
            return true;
        if (error)
            *error = QStringLiteral("Could not remove %1.").arg(file);
        return false;
    }
    // The result is not checked here: without the directory the open below fails and reports the
    // error.
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a failed
    // write leaves the old entry intact. commit() also returns false after an earlier write error,
    // which is why write() is not checked.
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        out.write(entry(QCoreApplication::applicationFilePath()).toUtf8());
        if (out.commit())
            return true;
    }
    if (error)
        *error = QStringLiteral("Could not write %1: %2").arg(file, out.errorString());
    return false;
}

} // namespace kelto
