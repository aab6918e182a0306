/*
 * Uses an exclusive lock on a per-user file to tell whether another instance is running. The
 * acquire step finds a private folder, opens the lock file through that folder's descriptor,
 * checks it, locks it and writes the process's PID for later instances to report. The lock
 * decides, not the file's existence or content, and it lasts while the descriptor is open, so the
 * object must live as long as the instance should count as running. Problems come back as an
 * outcome with a text rather than as an exception.
 */
#include "app/SingleInstance.h"

#include "support/Log.h"
#include "support/Messages.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelto {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The mask drops the file type bits: a folder's 040755 becomes "0755".
QString modeText(mode_t mode) { return QStringLiteral("0") + QString::number(mode & 07777, 8); }

// Opens `path` as a folder for the lock: a real directory (a symbolic link is not followed),
// owned by us, with no access for group or others. The check is made on the opened descriptor,
// so the folder cannot be swapped between check and use. Returns the descriptor, or -1 with
// `problem` set.
int openPrivateFolder(const QString& path, QString& problem)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because the lstat below may overwrite errno. That call only picks the
        // wording; the open has already refused the path.
        const int error = errno;
        struct stat st = {};
        if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            problem = QStringLiteral("the folder %1 is a symbolic link").arg(path);
        else if (error == ENOTDIR)
            problem = QStringLiteral("%1 is not a folder").arg(path);
        else
            problem = QStringLiteral("the folder %1 cannot be opened (%2)").arg(path, errnoText(error));
        return -1;
    }
    // A failed test sets the problem and falls through to the close at the end; only the last
    // branch returns the descriptor, which the caller must then close. Mode 0750 masked with 077
    // leaves 050 and is refused, 0700 leaves 0 and passes.
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        problem = QStringLiteral("the folder %1 cannot be examined (%2)").arg(path, errnoText(errno));
    } else if (st.st_uid != ::getuid()) {
        problem = QStringLiteral("the folder %1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        problem = QStringLiteral("the folder %1 is open to other users (mode %2; it must be 0700)")
                      .arg(path, modeText(st.st_mode));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// Gives 0 for an empty file, a failed read or text that is not a number. Reading at offset 0
// leaves the file position alone, so the same descriptor can be read again while waiting for the
// PID.
qint64 readPid(int fd)
{
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(buf, static_cast<int>(n)).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

} // namespace

SingleInstance::SingleInstance(QString appId) : appId_(std::move(appId)) {}

// Closing the descriptor gives up the lock. The file stays: if it were deleted, one process could
// hold the old file while another locks a new one of the same name.
SingleInstance::~SingleInstance()
{
    if (fd_ >= 0)
        ::close(fd_);
}

SingleInstance::Outcome SingleInstance::acquire()
{
    using Kind = Outcome::Kind;
    // Already held by this object. Opening the file again would make a second, separate lock
    // request that conflicts with our own and reports this process as the other instance.
    if (fd_ >= 0)
        return {};
    auto unsafe = [](const QString& problem) { return Outcome{Kind::unsafe, 0, problem}; };

    // $XDG_RUNTIME_DIR when it is ours and private, else our own folder in the temporary folder.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString problem;
    int dirFd = -1;
    if (!folder.isEmpty()) {
        dirFd = openPrivateFolder(folder, problem);
        if (dirFd < 0)
            qCWarning(lcStartup).noquote() << "Not using XDG_RUNTIME_DIR:" << problem;
    }
    // Reached when the variable is empty and also when its folder was refused. For uid 1000 the
    // name ends in "/kelto-1000". An existing folder is accepted by mkdir's check only because
    // openPrivateFolder then judges whatever is there.
    if (dirFd < 0) {
        folder = QDir::tempPath() + QStringLiteral("/kelto-") + QString::number(::getuid());
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            return unsafe(QStringLiteral("the folder %1 cannot be created (%2)").arg(folder, errnoText(error)));
        }
        dirFd = openPrivateFolder(folder, problem);
        if (dirFd < 0)
            return unsafe(problem);
    }

    path_ = folder + QLatin1Char('/') + appId_ + QStringLiteral(".lock");
    const QByteArray name = QFile::encodeName(appId_ + QStringLiteral(".lock"));
    // There is no O_TRUNC, since the file may hold the PID of a running instance. O_NONBLOCK keeps
    // the open from waiting on a special file, which the regular-file test then rejects.
    const int fd = ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    // Kept before the close, which may change errno.
    const int openError = errno;
    ::close(dirFd);
    if (fd < 0) {
        if (openError == ELOOP)
            return unsafe(QStringLiteral("the lock file %1 is a symbolic link").arg(path_));
        return unsafe(QStringLiteral("the lock file %1 cannot be opened (%2)").arg(path_, errnoText(openError)));
    }
    struct stat st = {};
    QString fileProblem;
    if (::fstat(fd, &st) != 0)
        fileProblem = QStringLiteral("the lock file %1 cannot be examined (%2)").arg(path_, errnoText(errno));
    else if (!S_ISREG(st.st_mode))
        fileProblem = QStringLiteral("the lock file %1 is not a regular file").arg(path_);
    else if (st.st_uid != ::getuid())
        fileProblem = QStringLiteral("the lock file %1 belongs to another user (uid %2)").arg(path_).arg(st.st_uid);
    if (!fileProblem.isEmpty()) {
        ::close(fd);
        return unsafe(fileProblem);
    }

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        if (lockError != EWOULDBLOCK) {
            ::close(fd);
            return unsafe(QStringLiteral("the lock file %1 cannot be locked (%2)").arg(path_, errnoText(lockError)));
        }
        // The holder writes its PID right after locking: give it a moment.
        qint64 pid = readPid(fd);
        // At most 20 waits of 10 ms, about 200 ms in all; after that the PID is reported as 0.
        for (int i = 0; pid == 0 && i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = readPid(fd);
        }
        ::close(fd);
        return {Kind::heldByAnother, pid, {}};
    }
    ::fchmod(fd, 0600); // a lock file left by an older version may be readable by others
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Emptied first, because a shorter PID would leave old digits behind: "987" and its line break
    // over "12345" would leave a stray 5 on a second line, and readPid would give 0. If this or
    // the write fails, the lock still holds and only the PID is lost.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    }
    // From here the destructor closes the descriptor; the earlier exits had to do it themselves.
    fd_ = fd;
    return {};
}

QString SingleInstance::duplicateMessage(qint64 otherPid)
{
    return QStringLiteral("Another instance of Velarin is already running (PID: %1). Terminating duplicate.")
        .arg(otherPid);
}

QString SingleInstance::unsafeMessage(const QString& problem) { return msg::launch::cannotStartSafely(problem); }

} // namespace kelto
