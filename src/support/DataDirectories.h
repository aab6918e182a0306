#pragma once

#include <QStringList>

namespace kelto {

// Where Kelto's installed data (voice-activity model, brand images, licences) is looked up, in
// order: `../share/kelto` beside the running program, wherever it was installed, then the
// configured prefix's data folder. A build tree has the same layout (the build copies the data
// beside its programs), so no path of the machine that built Kelto is ever consulted.
QStringList dataDirectories();

} // namespace kelto
