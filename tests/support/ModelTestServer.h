#pragma once

// Starts the loopback HTTP server of model_server.py for one test program or benchmark and
// stops it again. Header-only so the benchmarks can use it too.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace kelto::test {

class ModelTestServer {
public:
    // Serves the files in `root`. Check ok() before use.
    explicit ModelTestServer(const QString& root) : root_(root), logPath_(root + QStringLiteral("/.requests.log"))
    {
        const QString script = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/model_server.py");
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments({script, QStringLiteral("--root"), root_, QStringLiteral("--log"), logPath_});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000)) {
            error_ = QStringLiteral("python3 did not start: ") + process_.errorString();
            return;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!process_.waitForReadyRead(10000)) {
                error_ = QStringLiteral("the test server printed no port");
                return;
            }
            line += process_.readAllStandardOutput();
        }
        port_ = line.trimmed().toInt();
        if (port_ <= 0)
            error_ = QStringLiteral("bad port line: ") + QString::fromUtf8(line);
    }

    ~ModelTestServer()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel(); // the server exits when its standard input closes
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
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
    QProcess process_;
    QString error_;
    int port_ = 0;
};

} // namespace kelto::test
