#pragma once

#include <QByteArray>
#include <QString>

namespace kelto {

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old or the new
// file: write a temporary file beside it, fsync, rename over, fsync the directory. Creates the
// directory when missing. The file gets `mode` (e.g. 0600).
bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode, QString* error = nullptr);

} // namespace kelto
