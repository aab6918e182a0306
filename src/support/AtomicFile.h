#pragma once

#include <QByteArray>
#include <QString>

namespace kelto {

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old or the new
// file: write a temporary file beside it, fsync, rename over, fsync the directory. Creates the
// directory when missing. The file gets `mode` (e.g. 0600).
bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode, QString* error = nullptr);

// Moves a file that could not be read out of the way, to `path` + ".corrupt-<local date and
// time>" (numbered when that name is taken), so that nothing is written over it. Returns the new
// name, or an empty string when it could not be moved.
QString setCorruptFileAside(const QString& path);

} // namespace kelto
