/*
 * Builds the search list from the running program's folder and the configured one. Without an
 * application object only the configured folder is listed, and a folder that is both appears once.
 */
#include "support/DataDirectories.h"

#include <QCoreApplication>
#include <QDir>

namespace kelto {

QStringList dataDirectories()
{
    QStringList directories;
    if (QCoreApplication::instance())
        directories << QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                       QStringLiteral("/" KELTO_BIN_TO_DATA_DIR));
    const QString configured = QStringLiteral(KELTO_INSTALLED_DATA_DIR);
    if (!directories.contains(configured))
        directories << configured;
    return directories;
}

} // namespace kelto
