// Shared by the file-reader fuzz targets: a private scratch folder, small file helpers and the
// failure report.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace kelto::fuzz {

[[noreturn]] inline void fail(const char* target, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// One folder per process, removed at exit. In memory where possible: every save syncs to disk,
// which on a real disk would make each run take milliseconds.
inline const QString& scratchFolder()
{
    static const QString folder = [] {
        const QString base = ::access("/dev/shm", W_OK) == 0 ? QStringLiteral("/dev/shm") : QDir::tempPath();
        QByteArray pattern = QFile::encodeName(base) + "/kelto-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            fail("fuzz", "cannot create a scratch folder");
        const QString path = QString::fromLocal8Bit(pattern);
        std::atexit([] { QDir(scratchFolder()).removeRecursively(); });
        return path;
    }();
    return folder;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("fuzz", "cannot write a scratch file");
}

inline std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The names in the scratch folder that start with `prefix`.
inline QStringList filesStartingWith(const QString& prefix)
{
    return QDir(scratchFolder()).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name);
}

inline void emptyScratchFolder()
{
    QDir folder(scratchFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
}

} // namespace kelto::fuzz
