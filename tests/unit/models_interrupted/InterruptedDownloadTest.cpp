// Downloads interrupted at random instants in a separate process that runs the real download:
// killed outright (SIGKILL), or ended the orderly way (SIGTERM, "Quit Kelto"). The next attempt
// must resume from what was kept and end with a verified model, never with a wrong one.
//
// The test command runs a few instants of each, on a 12 MiB file with checkpoints every 0.25 s.
// For the full figures: KELTO_INTERRUPT_RUNS=<n> instants of each, KELTO_INTERRUPT_MIB=<m> MiB,
// KELTO_INTERRUPT_CHECKPOINT_SECONDS=<s> (e.g. 2, the application's own interval).
#include "models/ModelDownload.h"
#include "models/ResumeData.h"

#include "ModelTestServer.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kelto;
using kelto::test::ModelTestServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

int fromEnvironment(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

QString probeBinary() { return QStringLiteral(KELTO_BINARY_DIR "/bin/download_probe"); }

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

struct Figures {
    std::vector<qint64> values;
    void add(qint64 v) { values.push_back(v); }
    qint64 median()
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    qint64 max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

class InterruptedDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const qint64 size = fromEnvironment("KELTO_INTERRUPT_MIB", 12) * kMiB;
        serveDir = new QString(test::makeTempDir(QStringLiteral("served")));
        content = new QByteArray(size, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(content->data()), size / 4);
        QFile file(*serveDir + QStringLiteral("/interrupted.bin"));
        if (file.open(QIODevice::WriteOnly))
            file.write(*content);
        server = new ModelTestServer(*serveDir);
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete content;
        delete serveDir;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        ASSERT_TRUE(QFileInfo(probeBinary()).isExecutable()) << probeBinary().toStdString();
        model =
            WhisperModel{QStringLiteral("interrupted"), QStringLiteral("Test"), true, content->size(),
                         QString::fromLatin1(QCryptographicHash::hash(*content, QCryptographicHash::Sha256).toHex())};
        // Paced so that one attempt lasts about a second and a half: long enough to be
        // interrupted anywhere, short enough for many runs.
        rate = std::max<qint64>(content->size() * 2 / 3, 4 * kMiB);
        baseUrl = server->baseUrl(QStringLiteral("rate=%1").arg(rate));
        checkpointSeconds =
            qEnvironmentVariable("KELTO_INTERRUPT_CHECKPOINT_SECONDS", QStringLiteral("0.25")).toDouble();
        qputenv("KELTO_PROBE_CHECKPOINT_SECONDS", QByteArray::number(checkpointSeconds));
        seed = QRandomGenerator::global()->generate();
        random.seed(seed);
        std::printf("seed %u, %lld MiB at %lld MiB/s, checkpoints every %.2f s or %lld MiB\n", seed,
                    static_cast<long long>(content->size() / kMiB), static_cast<long long>(rate / kMiB),
                    checkpointSeconds, static_cast<long long>(DownloadLimits().checkpointBytes / kMiB));
    }

    QStringList probeArguments(const QString& mode, const QString& folder) const
    {
        return {mode, folder, baseUrl, model.id, QString::number(model.bytes), model.sha256};
    }

    QString path(const QString& folder, const QString& name) const { return folder + QLatin1Char('/') + name; }

    // Installed means the right file and the right marker; anything else installed is wrong.
    bool installedRight(const QString& folder) const
    {
        return readAll(path(folder, model.markerFileName())) == model.sha256.toUtf8() &&
            readAll(path(folder, model.fileName())) == *content;
    }
    bool installedWrong(const QString& folder) const
    {
        const bool looksInstalled = fileSize(path(folder, model.fileName())) == model.bytes &&
            readAll(path(folder, model.markerFileName())) == model.sha256.toUtf8();
        return looksInstalled && !installedRight(folder);
    }

    // The next attempt, run to its end; returns the Range it asked for ("" for none).
    QString restart(const QString& folder)
    {
        server->clearRequests();
        QProcess probe;
        probe.start(probeBinary(), probeArguments(QStringLiteral("fetch"), folder));
        EXPECT_TRUE(probe.waitForFinished(120000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        const auto requests = server->requests();
        if (requests.isEmpty())
            return QStringLiteral("no request");
        return requests.first().value(QStringLiteral("range")).toString();
    }

    static qint64 rangeStart(const QString& range)
    {
        return range.startsWith(QLatin1String("bytes=")) ? range.mid(6).chopped(1).toLongLong() : 0;
    }

    inline static ModelTestServer* server = nullptr;
    inline static QString* serveDir = nullptr;
    inline static QByteArray* content = nullptr;
    WhisperModel model;
    qint64 rate = 0;
    double checkpointSeconds = 0;
    QString baseUrl;
    quint32 seed = 0;
    QRandomGenerator random;
};

// kill -9 at any byte of the transfer: the restart continues from the last checkpoint, which
// lies at most a couple of seconds of transfer back.
TEST_F(InterruptedDownloadTest, KilledAtAnyInstantTheRestartEndsWithTheVerifiedModel)
{
    const int runs = fromEnvironment("KELTO_INTERRUPT_RUNS", 4);
    // What a checkpoint interval can hold at this pace, with half a second's room for a slow
    // disk sync and a loaded machine.
    const qint64 bound =
        std::min<qint64>(DownloadLimits().checkpointBytes, static_cast<qint64>(checkpointSeconds * rate)) + rate / 2;
    Figures again;
    int finishedFirst = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const QString folder = test::makeTempDir(QStringLiteral("killed"));
        const qint64 target = static_cast<qint64>(random.bounded(static_cast<double>(model.bytes)));
        QProcess probe;
        probe.start(probeBinary(), probeArguments(QStringLiteral("fetch"), folder));
        ASSERT_TRUE(probe.waitForStarted(10000));
        const QString partial = path(folder, model.partialFileName());
        test::waitUntil([&] { return fileSize(partial) >= target || probe.state() == QProcess::NotRunning; });
        probe.kill();
        probe.waitForFinished(10000);
        const qint64 received = fileSize(partial);
        EXPECT_FALSE(installedWrong(folder));
        if (installedRight(folder)) {
            ++finishedFirst;
            continue;
        }

        const QString range = restart(folder);
        EXPECT_TRUE(installedRight(folder));
        const qint64 lost = std::max<qint64>(0, received - rangeStart(range));
        EXPECT_LE(lost, bound) << "received " << received << ", resumed with " << range.toStdString();
        again.add(lost);
        QDir(folder).removeRecursively();
    }
    std::printf("kill -9 at %d random instants (%d ended before the kill): every restart verified; "
                "bytes transferred again: median %lld (%.2f s), maximum %lld (%.2f s)\n",
                runs, finishedFirst, static_cast<long long>(again.median()), double(again.median()) / rate,
                static_cast<long long>(again.max()), double(again.max()) / rate);
}

// SIGTERM and "Quit Kelto" at any instant of the transfer: the process ends the orderly way with
// the resume data on disk, and the next download asks for exactly the bytes that are missing.
TEST_F(InterruptedDownloadTest, TerminatedOrQuitAtAnyInstantKeepsResumeDataForTheRightRange)
{
    const int runs = fromEnvironment("KELTO_INTERRUPT_RUNS", 3);
    const double duration = static_cast<double>(model.bytes) / static_cast<double>(rate);
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "Quit Kelto" : "SIGTERM");
        int kept = 0;
        Figures quitMs;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(run);
            const QString folder = test::makeTempDir(QStringLiteral("quit"));
            const int menuDelayMs = byMenu ? static_cast<int>(random.bounded(duration * 0.8) * 1000) : -1;
            QStringList arguments = probeArguments(QStringLiteral("quit"), folder);
            arguments << QString::number(menuDelayMs);
            QProcess probe;
            probe.start(probeBinary(), arguments);
            ASSERT_TRUE(probe.waitForStarted(10000));
            ASSERT_TRUE(test::waitUntil([&] {
                probe.waitForReadyRead(10);
                return probe.canReadLine() || probe.state() == QProcess::NotRunning;
            }));
            ASSERT_EQ(probe.readLine().trimmed(), QByteArray("started")) << probe.readAllStandardError().toStdString();
            QElapsedTimer quitting;
            if (!byMenu) {
                const qint64 target = static_cast<qint64>(random.bounded(model.bytes * 0.8));
                test::waitUntil([&] { return fileSize(path(folder, model.partialFileName())) >= target; });
                quitting.start();
                probe.terminate();
            } else {
                quitting.start();
            }
            ASSERT_TRUE(probe.waitForFinished(30000));
            quitMs.add(quitting.elapsed());
            EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(probe.exitCode(), 0);
            EXPECT_FALSE(installedWrong(folder));

            const auto record = ResumeData(folder, model).load();
            EXPECT_TRUE(record.has_value()) << "no resume data after the quit";
            if (!record)
                continue;
            ++kept;
            EXPECT_EQ(record->url, model.url(baseUrl));
            EXPECT_EQ(record->bytes, fileSize(path(folder, model.partialFileName())))
                << "the pause at quit counts every byte received, not only the last checkpoint's";
            const QString range = restart(folder);
            EXPECT_EQ(range, QStringLiteral("bytes=%1-").arg(record->bytes));
            EXPECT_EQ(server->requests().first().value(QStringLiteral("status")).toInt(), 206);
            EXPECT_TRUE(installedRight(folder));
            QDir(folder).removeRecursively();
        }
        std::printf("%s at %d random instants: resume data kept %d times, the next download asked for "
                    "the recorded Range every time it was kept; %s to exit: median %lld ms, maximum %lld ms\n",
                    byMenu ? "\"Quit Kelto\"" : "SIGTERM", runs, kept,
                    byMenu ? "from the start of the download" : "from the signal",
                    static_cast<long long>(quitMs.median()), static_cast<long long>(quitMs.max()));
    }
}

} // namespace
