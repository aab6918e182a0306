/*
 * Turns window identifiers into a display name in two passes over the desktop entries of the
 * standard applications folders. The first pass opens files named after an identifier; only when
 * none of them gives a name does the second parse every entry and compare its StartupWMClass. Both
 * passes read files through the same small parser, which reports an entry without a usable name as
 * absent, so the search simply moves on. Nothing is cached: each call reads the disk again.
 */
#include "platform/ApplicationNames.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

namespace kelto {

namespace {

struct DesktopEntry {
    QString name;
    QString startupWMClass;
};

// The keys of the [Desktop Entry] group that name the application.
std::optional<DesktopEntry> readDesktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    DesktopEntry entry;
    bool inEntry = false;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // A second group header ends the reading, so a Name inside a later action group cannot
            // replace the application's own.
            if (inEntry)
                break; // the group is over
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines without an equals sign and lines with nothing before it.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // The whole key must match, so a translated key such as Name[de] is ignored. If Name
        // occurs twice, the last one wins.
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
    }
    if (entry.name.isEmpty())
        return std::nullopt;
    return entry;
}

} // namespace

std::optional<QString> applicationDisplayName(const QStringList& identifiers)
{
    QStringList wanted;
    for (const QString& id : identifiers)
        if (!id.trimmed().isEmpty())
            wanted << id.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;

    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // An entry named after the identifier first: the usual case for Wayland app ids.
    for (const QString& id : wanted) {
        for (const QString& folder : folders) {
            // The lower-case try matters on case-sensitive file systems: "Firefox" also finds
            // firefox.desktop.
            for (const QString& file : {id, id.toLower()}) {
                if (const auto entry = readDesktopEntry(QDir(folder).filePath(file + QStringLiteral(".desktop"))))
                    return entry->name;
            }
        }
    }
    // Then one that says which windows are its own.
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
            const auto entry = readDesktopEntry(dir.filePath(file));
            if (!entry || entry->startupWMClass.isEmpty())
                continue;
            for (const QString& id : wanted)
                if (entry->startupWMClass.compare(id, Qt::CaseInsensitive) == 0)
                    return entry->name;
        }
    }
    // No entry matched, so the trimmed identifier itself serves as the name.
    return wanted.first();
}

} // namespace kelto
