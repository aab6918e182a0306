#pragma once

#include <QString>

namespace kelto {

// A byte count in decimal units (powers of 1000) as a file manager shows it: "59.7 MB",
// "1.62 GB", "574 MB", "999 bytes". KB without decimals, MB with one, GB and above with two;
// trailing zeros dropped.
QString formatDecimalByteCount(qint64 bytes);

} // namespace kelto
