#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kelto {

namespace {

QString runtimeDir()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists()) {
        dir = QDir::tempPath() + QStringLiteral("/kelto-") + QString::number(::getuid());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir;
}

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

SingleInstance::SingleInstance(QString appId) : path_(runtimeDir() + QLatin1Char('/') + appId + QStringLiteral(".lock")) {}

SingleInstance::~SingleInstance()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<qint64> SingleInstance::acquire()
{
    if (fd_ >= 0)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt; // no place for a lock: run rather than refuse to start
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The holder writes its PID right after locking: give it a moment.
        qint64 pid = readPid(fd);
        for (int i = 0; pid == 0 && i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = readPid(fd);
        }
        ::close(fd);
        return pid;
    }
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    }
    fd_ = fd;
    return std::nullopt;
}

QString SingleInstance::duplicateMessage(qint64 otherPid)
{
    return QStringLiteral("Another instance of Velarin is already running (PID: %1). Terminating duplicate.").arg(otherPid);
}

} // namespace kelto
