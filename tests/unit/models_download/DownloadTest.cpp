#include "DownloadFixture.h"

#include "support/Messages.h"

#include <QFileInfo>
#include <QThread>

using namespace kelto;
using namespace kelto::test;

namespace {

constexpr qint64 kSize = 512 * 1024;
constexpr qint64 kHoldAt = 128 * 1024; // a multiple of the progress step, so progress lands on it

TEST_F(DownloadTest, InstallsTheVerifiedFileWithItsMarker)
{
    for (const QString& options : {QStringLiteral("-"), QStringLiteral("redirect")}) {
        SCOPED_TRACE(options.toStdString());
        folder = makeTempDir(QStringLiteral("models"));
        const QByteArray content = randomBytes(kSize, 1);
        const WhisperModel model = serve(QStringLiteral("install-") + QString::number(options.size()), content);
        DownloadEvents events;
        startDownload(model, options, events);
        ASSERT_TRUE(waitDone(events));

        EXPECT_EQ(*events.completion, std::nullopt);
        EXPECT_EQ(readFile(path(model.fileName())), content);
        const QByteArray marker = readFile(path(model.markerFileName()));
        EXPECT_EQ(marker.size(), 64);
        EXPECT_EQ(marker, model.sha256.toUtf8());
        EXPECT_EQ(folderFiles(), (QStringList{model.fileName(), model.markerFileName()}));
        ASSERT_FALSE(events.progress.empty());
        EXPECT_EQ(events.progress.back(), std::make_pair(1.0, msg::models::verifying));
        for (size_t i = 0; i + 1 < events.progress.size(); ++i) {
            EXPECT_EQ(events.progress[i].second, msg::models::downloading);
            EXPECT_LE(events.progress[i].first, events.progress[i + 1].first);
        }
    }
}

TEST_F(DownloadTest, ServerErrorsFailWithTheServerMessageAndNoResumeData)
{
    struct Case {
        const char* id;
        const char* options;
        bool served;
    };
    const Case cases[] = {
        {"missing", "-", false}, {"status500", "status=500", true}, {"status403", "status=403", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        folder = makeTempDir(QStringLiteral("models"));
        const QByteArray content = randomBytes(1000, 2);
        WhisperModel model{QString::fromUtf8(c.id), QStringLiteral("T"), true, 1000, sha256Hex(content)};
        if (c.served)
            model = serve(model.id, content);
        // Resume data of an earlier attempt goes too.
        ASSERT_TRUE(writeFile(path(model.partialFileName()), QByteArray(10, 'x')));
        ASSERT_TRUE(ResumeData(folder, model)
                        .save({server->baseUrl(QString::fromUtf8(c.options)) + model.fileName(),
                               QStringLiteral("\"old\""), 10}));
        DownloadEvents events;
        startDownload(model, QString::fromUtf8(c.options), events);
        ASSERT_TRUE(waitDone(events));
        EXPECT_EQ(*events.completion, msg::models::serverFailed);
        EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(' ').toStdString();
    }
}

TEST_F(DownloadTest, PauseKeepsResumeDataAndTheNextDownloadContinuesWithRange)
{
    // The validator the resume record keeps, by what the server sends.
    struct Case {
        const char* options;
        bool resumable;
        bool lastModified;
    };
    const Case cases[] = {
        {"-", true, false},
        {"weaketag", true, true}, // a weak ETag cannot be used with If-Range
        {"noetag", true, true},
        {"noetag,nolastmod", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        folder = makeTempDir(QStringLiteral("models"));
        const QByteArray content = randomBytes(kSize, 3);
        const WhisperModel model = serve(QStringLiteral("pause-%1").arg(n++), content);
        const QString options = QString::fromUtf8(c.options) + QStringLiteral(",hold=%1").arg(kHoldAt);

        const auto first = pauseAt(model, options, kHoldAt);
        EXPECT_EQ(*first->completion, msg::models::paused);
        EXPECT_EQ(first->maxFraction(), static_cast<double>(kHoldAt) / kSize);

        const auto record = ResumeData(folder, model).load();
        ASSERT_EQ(record.has_value(), c.resumable);
        if (!c.resumable) {
            EXPECT_TRUE(folderFiles().isEmpty()) << "no resume data, no partial body left behind";
            continue;
        }
        EXPECT_EQ(record->bytes, kHoldAt);
        EXPECT_EQ(record->url, model.url(server->baseUrl(options)));
        EXPECT_EQ(record->validator.startsWith(QLatin1Char('"')), !c.lastModified) << record->validator.toStdString();

        const auto second = expectInstalled(model, options, content);
        ASSERT_FALSE(second->progress.empty());
        EXPECT_GE(second->progress.front().first, static_cast<double>(kHoldAt) / kSize) << "continues, not restarts";

        const auto requests = requestsFor(model);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].value(QStringLiteral("range")).toString(), QStringLiteral("bytes=%1-").arg(kHoldAt));
        EXPECT_EQ(requests[1].value(QStringLiteral("if_range")).toString(), record->validator);
        EXPECT_EQ(requests[1].value(QStringLiteral("status")).toInt(), 206);
        EXPECT_EQ(folderFiles(), (QStringList{model.fileName(), model.markerFileName()}));
    }
}

// The server answers a resume with the whole file: because it ignores Range, or because the
// file changed since the pause. Either way the body starts again at byte 0.
TEST_F(DownloadTest, AWholeFileAnswerToAResumeRestartsFromTheFirstByte)
{
    struct Case {
        const char* id;
        const char* options;
        bool changeFile;
    };
    const Case cases[] = {{"ignores-range", "norange", false}, {"validator-changed", "-", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        folder = makeTempDir(QStringLiteral("models"));
        const QString options = QString::fromUtf8(c.options) + QStringLiteral(",hold=%1").arg(kHoldAt);
        WhisperModel model = serve(QString::fromUtf8(c.id), randomBytes(kSize, 4));
        pauseAt(model, options, kHoldAt);
        ASSERT_TRUE(ResumeData(folder, model).load().has_value());

        QByteArray content = readFile(*serveDir + QLatin1Char('/') + model.fileName());
        if (c.changeFile) {
            content = randomBytes(kSize, 5); // same size, new bytes, new validator
            model = serve(model.id, content);
        }
        const auto second = expectInstalled(model, options, content);
        ASSERT_FALSE(second->progress.empty());
        EXPECT_EQ(second->progress.front().first, 0.0) << "restarted";
        const auto requests = requestsFor(model);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].value(QStringLiteral("range")).toString(), QStringLiteral("bytes=%1-").arg(kHoldAt));
        EXPECT_EQ(requests[1].value(QStringLiteral("status")).toInt(), 200);
        EXPECT_EQ(folderFiles(), (QStringList{model.fileName(), model.markerFileName()}));
    }
}

TEST_F(DownloadTest, ADroppedConnectionKeepsResumeDataForTheNextAttempt)
{
    const QByteArray content = randomBytes(kSize, 6);
    const WhisperModel model = serve(QStringLiteral("dropped"), content);
    const QString options = QStringLiteral("drop=%1").arg(kHoldAt);
    DownloadEvents first;
    startDownload(model, options, first);
    ASSERT_TRUE(waitDone(first));
    ASSERT_TRUE(first.completion->has_value());
    EXPECT_FALSE(first.completion->value().isEmpty());
    EXPECT_NE(*first.completion, msg::models::paused);
    const auto record = ResumeData(folder, model).load();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->bytes, kHoldAt);

    expectInstalled(model, options, content);
    EXPECT_EQ(requestsFor(model).last().value(QStringLiteral("status")).toInt(), 206);
}

TEST_F(DownloadTest, SizeAndDigestFailuresLeaveNoResumeDataAndKeepTheInstalledModel)
{
    struct Case {
        const char* id;
        qint64 servedBytes;
        bool wrongDigest;
        QString message;
    };
    const Case cases[] = {
        {"one-short", kSize - 1, false, msg::models::incomplete},
        {"too-long", kSize + 300 * 1024, false, msg::models::incomplete},
        {"wrong-digest", kSize, true, msg::models::verificationFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        folder = makeTempDir(QStringLiteral("models"));
        const QByteArray content = randomBytes(c.servedBytes, 7);
        const WhisperModel model =
            serve(QString::fromUtf8(c.id), content, kSize,
                  c.wrongDigest ? QString(64, QLatin1Char('0')) : sha256Hex(content.left(kSize)));
        // An earlier installed copy must survive a failed replacement.
        const QByteArray earlier = randomBytes(kSize, 8);
        ASSERT_TRUE(writeFile(path(model.fileName()), earlier));
        ASSERT_TRUE(writeFile(path(model.markerFileName()), "earlier marker"));

        DownloadEvents events;
        startDownload(model, QStringLiteral("-"), events);
        ASSERT_TRUE(waitDone(events));
        EXPECT_EQ(*events.completion, c.message);
        EXPECT_EQ(readFile(path(model.fileName())), earlier);
        EXPECT_EQ(readFile(path(model.markerFileName())), QByteArray("earlier marker"));
        EXPECT_EQ(folderFiles(), (QStringList{model.fileName(), model.markerFileName()}));
        for (const auto& p : events.progress)
            EXPECT_LE(p.first, 1.0);
        EXPECT_EQ(events.maxFraction(), 1.0);
    }
}

TEST_F(DownloadTest, UnusableResumeDataIsDroppedAndTheNextAttemptStartsAtZero)
{
    const QByteArray content = randomBytes(kSize, 9);
    const WhisperModel model = serve(QStringLiteral("stale-resume"), content);
    const QString options = QStringLiteral("hold=%1").arg(kHoldAt);
    ResumeData resume(folder, model);
    pauseAt(model, options, kHoldAt);
    auto record = resume.load();
    ASSERT_TRUE(record.has_value());

    // The record now points past the end of the file as the server has it: the range is refused.
    record->bytes = kSize + 10;
    ASSERT_TRUE(writeFile(resume.partialPath(), QByteArray(kSize + 10, 'x')));
    ASSERT_TRUE(resume.save(*record));
    DownloadEvents rejected;
    startDownload(model, options, rejected);
    ASSERT_TRUE(waitDone(rejected));
    EXPECT_EQ(*rejected.completion, msg::models::serverFailed);
    EXPECT_TRUE(folderFiles().isEmpty());

    // A record whose partial body is gone is not used at all.
    EXPECT_EQ(requestsFor(model).last().value(QStringLiteral("status")).toInt(), 416);
    record->bytes = 1000;
    ASSERT_TRUE(resume.save(*record));
    expectInstalled(model, options, content);
    EXPECT_TRUE(requestsFor(model).last().value(QStringLiteral("range")).isNull());
}

// A request libcurl will not set up (here a time limit it refuses) never goes out without the
// option: the user reads why, and the resume data of the paused attempt stays for the next one.
TEST_F(DownloadTest, ARequestThatCannotBeSetUpIsNotSentAndKeepsTheResumeData)
{
    const QByteArray content = randomBytes(kSize, 14);
    const WhisperModel model = serve(QStringLiteral("refused-option"), content);
    const QString options = QStringLiteral("hold=%1").arg(kHoldAt);
    pauseAt(model, options, kHoldAt);
    const ResumeData resume(folder, model);
    const auto paused = resume.load();
    ASSERT_TRUE(paused.has_value());
    const qsizetype requestsBefore = requestsFor(model).size();

    DownloadLimits refused;
    refused.totalSeconds = -1;
    DownloadEvents events;
    startDownload(model, options, events, refused);
    ASSERT_TRUE(waitDone(events));
    ASSERT_TRUE(events.completion->has_value());
    EXPECT_TRUE(
        events.completion->value().startsWith(QStringLiteral("The download could not be set up (CURLOPT_TIMEOUT")))
        << events.completion->value().toStdString();
    EXPECT_EQ(requestsFor(model).size(), requestsBefore) << "the request went out";
    EXPECT_EQ(resume.load(), paused);
    EXPECT_FALSE(QFileInfo::exists(path(model.fileName())));

    expectInstalled(model, options, content);
    EXPECT_EQ(requestsFor(model).last().value(QStringLiteral("range")).toString(),
              QStringLiteral("bytes=%1-").arg(kHoldAt));
}

// A pause whose resume record cannot be written (here a folder stands where it goes) reports the
// pause and leaves no body behind that nothing describes; the next attempt starts afresh.
TEST_F(DownloadTest, APauseWhoseResumeRecordCannotBeWrittenLeavesNoStrayBody)
{
    const QByteArray content = randomBytes(kSize, 15);
    const WhisperModel model = serve(QStringLiteral("unrecorded"), content);
    const QString options = QStringLiteral("hold=%1").arg(kHoldAt);
    const ResumeData resume(folder, model);
    ASSERT_TRUE(QDir().mkpath(resume.recordPath()));

    const auto first = pauseAt(model, options, kHoldAt);
    EXPECT_EQ(*first->completion, msg::models::paused);
    EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(' ').toStdString();

    ASSERT_TRUE(QDir(resume.recordPath()).removeRecursively());
    expectInstalled(model, options, content);
    EXPECT_TRUE(requestsFor(model).last().value(QStringLiteral("range")).isNull());
}

TEST_F(DownloadTest, DestroyingARunningDownloadKeepsResumeDataWithoutCallingBack)
{
    const WhisperModel model = serve(QStringLiteral("abandoned"), randomBytes(kSize, 10));
    DownloadEvents events;
    startDownload(model, QStringLiteral("hold=%1").arg(kHoldAt), events);
    ASSERT_TRUE(waitBytes(events, model, kHoldAt));
    downloads.clear();
    scheduler.runPending();
    EXPECT_FALSE(events.completion.has_value());
    const auto record = ResumeData(folder, model).load();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->bytes, kHoldAt);
}

TEST_F(DownloadTest, PauseBeforeStartOrAfterTheEndChangesNothing)
{
    const QByteArray content = randomBytes(1000, 11);
    const WhisperModel model = serve(QStringLiteral("pause-edges"), content);
    DownloadEvents events;
    ModelDownload download(model, folder, events.progressCallback(scheduler), events.completionCallback(scheduler),
                           server->baseUrl());
    download.pause();
    download.start();
    ASSERT_TRUE(waitDone(events));
    EXPECT_EQ(*events.completion, std::nullopt);
    EXPECT_EQ(readFile(path(model.fileName())), content);
    download.pause();
    scheduler.runPending();
    EXPECT_EQ(events.completions, 1);
}

// While bytes arrive the resume record is rewritten, after the body it counts is on disk, so a
// process that is killed (no pause, no destructor) still resumes. Checkpoints come after enough
// bytes or after enough time, also when the link stalls. A copy of the folder taken mid-transfer
// stands for what a crash leaves: the partial body may hold more than the record counts, and the
// next attempt resumes from the record's count and still installs the exact file.
TEST_F(DownloadTest, ResumeRecordIsCheckpointedWhileBytesArriveAndACrashCopyResumesFromIt)
{
    struct Case {
        const char* id;
        qint64 checkpointBytes;
        double checkpointSeconds;
        qint64 atLeast; // the record counts at least this many bytes once the server holds
    };
    constexpr qint64 kEvery = 32 * 1024;
    const Case cases[] = {
        {"by-bytes", kEvery, 1e9, kHoldAt - kEvery + 1},
        {"by-time-on-a-stalled-link", qint64(1) << 40, 0.05, kHoldAt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        folder = makeTempDir(QStringLiteral("models"));
        const QByteArray content = randomBytes(kSize, 12);
        const WhisperModel model = serve(QStringLiteral("checkpoint-%1").arg(QLatin1String(c.id)), content);
        DownloadLimits limits;
        limits.checkpointBytes = c.checkpointBytes;
        limits.checkpointSeconds = c.checkpointSeconds;
        DownloadEvents events;
        startDownload(model, QStringLiteral("hold=%1").arg(kHoldAt), events, limits);
        const ResumeData resume(folder, model);
        std::optional<ResumeRecord> record;
        // The record is written on the download's thread, which posts nothing when it does:
        // look at the folder itself.
        waitUntil([&] { return record = resume.load(), record && record->bytes >= c.atLeast; },
                  [&] { scheduler.runPending(); });
        ASSERT_TRUE(record && record->bytes >= c.atLeast) << "no checkpoint while the download runs";
        EXPECT_FALSE(events.completion.has_value());
        EXPECT_LE(record->bytes, kHoldAt);
        EXPECT_EQ(record->url, model.url(server->baseUrl(QStringLiteral("hold=%1").arg(kHoldAt))));
        EXPECT_EQ(readFile(resume.partialPath()).left(record->bytes), content.left(record->bytes));

        // What a crash would leave: the record and a partial body with bytes it does not count.
        const QString crashed = makeTempDir(QStringLiteral("crashed"));
        ASSERT_TRUE(QFile::copy(resume.recordPath(), crashed + QLatin1Char('/') + model.resumeFileName()));
        ASSERT_TRUE(writeFile(crashed + QLatin1Char('/') + model.partialFileName(),
                              readFile(resume.partialPath()).left(record->bytes) + QByteArray(5000, 'x')));
        folder = crashed;
        server->clearRequests();
        expectInstalled(model, QStringLiteral("hold=%1").arg(kHoldAt), content);
        const auto requests = requestsFor(model);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].value(QStringLiteral("range")).toString(),
                  QStringLiteral("bytes=%1-").arg(record->bytes));
        EXPECT_EQ(requests[0].value(QStringLiteral("status")).toInt(), 206);
        downloads.clear();
    }
}

} // namespace
