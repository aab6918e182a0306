#pragma once

#include <QString>

namespace kelto::test {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR at a fresh temporary
// folder for this process, so tests never touch the user's files.
void isolateUserFolders();

// A fixture or model file: the set-up script's data folder first, then ../shared. Empty when
// neither has it (the test then reports that it did not run).
QString testDataFile(const QString& relativePath);

// A fresh empty folder under the test root.
QString makeTempDir(const QString& name);

} // namespace kelto::test
