#pragma once

// Starts the loopback HTTP server of model_server.py for one test program or benchmark and
// stops it again. Header-only so the benchmarks can use it too.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelto::test {

class ModelTestServer {
public:
    // Serves the files in `root`. Check ok() before use.
    explicit ModelTestServer(const QString& root) : root_(root), logPath_(root + QStringLiteral("/.requests.log"))
    {
        // posix_spawn rather than QProcess: its child runs no instrumented code before exec,
        // which keeps ThreadSanitizer's view of the parent intact.
        // From the source tree, not from __FILE__: a compiler cache may make that relative, and
        // tests run in their own working folder.
        const QByteArray script = QFile::encodeName(QStringLiteral(KELTO_SOURCE_DIR "/tests/support/model_server.py"));
        const QByteArray rootArg = QFile::encodeName(root_);
        const QByteArray logArg = QFile::encodeName(logPath_);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error_ = QStringLiteral("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>("python3"),
                        const_cast<char*>(script.constData()),
                        const_cast<char*>("--root"),
                        const_cast<char*>(rootArg.constData()),
                        const_cast<char*>("--log"),
                        const_cast<char*>(logArg.constData()),
                        nullptr};
        const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            error_ = QStringLiteral("python3 did not start");
            return;
        }
        QByteArray line;
        char buffer[64];
        while (!line.contains('\n')) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) // bounded wait for the server to come up
                break;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, n);
        }
        ::close(out[0]);
        port_ = line.trimmed().toInt();
        if (port_ <= 0)
            error_ = QStringLiteral("the test server printed no port: ") + QString::fromUtf8(line);
    }

    ~ModelTestServer()
    {
        if (stdin_ >= 0)
            ::close(stdin_); // the server exits when its standard input closes
        if (pid_ <= 0)
            return;
        for (int i = 0; i < 500; ++i) { // up to 5 s for the process to exit
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            ::poll(nullptr, 0, 10);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    ModelTestServer(const ModelTestServer&) = delete;
    ModelTestServer& operator=(const ModelTestServer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString root() const { return root_; }

    // The base URL that applies `options` ("-" for none), e.g. "hold=65536,noetag".
    QString baseUrl(const QString& options = QStringLiteral("-")) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/").arg(port_).arg(options);
    }

    // Every request so far: path, range, if_range, status.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        QFile log(logPath_);
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }
    void clearRequests() const { QFile::remove(logPath_); }

private:
    QString root_;
    QString logPath_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    QString error_;
    int port_ = 0;
};

} // namespace kelto::test
