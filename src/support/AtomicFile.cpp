/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so a
 * reader finds either the old content or the new. A second function moves a damaged file to a
 * free, time-stamped name so that its content is kept.
 */
#include "support/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelto {

namespace {

bool fail(QString* error, const QString& what)
{
    // Reads errno, so it must be called before anything else can change it. The constant false
    // lets callers return the call directly.
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode, QString* error)
{
    const QFileInfo info(path);
    const QString dirPath = info.absolutePath();
    if (!QDir().mkpath(dirPath)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dirPath);
        return false;
    }
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // In the target's own directory, because rename() cannot cross file systems. mkostemp() writes
    // the final name into this buffer.
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create a temporary file"));
    auto abandon = [&](const QString& what) {
        // close() and unlink() may overwrite errno, and the message should give the original
        // cause.
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, what);
    };
    // Set explicitly because mkostemp() creates the file for its owner only; fchmod() is not
    // subject to the umask.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return abandon(QStringLiteral("cannot set permissions"));
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // write() may accept only a part: if 4 of 10 bytes go out, the next round sends the other 6.
    // Empty input skips the loop and yields an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(QStringLiteral("cannot write"));
        }
        p += n;
        left -= n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (::fsync(fd) != 0)
        return abandon(QStringLiteral("cannot sync"));
    // abandon() is not used here, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(temp.constData());
        return fail(error, QStringLiteral("cannot close"));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::unlink(temp.constData());
        errno = saved;
        return fail(error, QStringLiteral("cannot replace %1").arg(path));
    }
    // Syncing the directory makes the rename itself durable. It is best effort: the new file is
    // already in place, so a failure does not change the result.
    const int dirFd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

QString setCorruptFileAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".corrupt-") + stamp;
    const QByteArray from = QFile::encodeName(path);
    // Tries the base name, then "-2" up to "-999", since two files set aside in the same second
    // share a stamp.
    for (int n = 1; n < 1000; ++n) {
        const QString aside = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        // link + unlink rather than rename: a name taken meanwhile is never replaced.
        if (::link(from.constData(), QFile::encodeName(aside).constData()) == 0) {
            ::unlink(from.constData());
            return aside;
        }
        // Only a taken name is worth another number; other errors go on to the rename below.
        if (errno != EEXIST)
            break;
    }
    // Where hard links are not possible, a rename to a name that is free now.
    for (int n = 1; n < 1000; ++n) {
        const QString aside = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(aside))
            continue;
        return ::rename(from.constData(), QFile::encodeName(aside).constData()) == 0 ? aside : QString();
    }
    // An empty result means the file was not moved, here because all the names are taken.
    return {};
}

} // namespace kelto
