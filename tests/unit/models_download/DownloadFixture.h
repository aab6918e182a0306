/*
 * Runs real ModelDownload objects against a loopback server and a temporary folder. A test
 * publishes content with serve(), begins a download, waits on the scheduler until the wanted
 * progress or the end has been reported, and then checks the folder and the requests the server
 * logged. Callbacks are turned into scheduler tasks, so the events are filled in only while the
 * test thread runs the scheduler. Server and served folder are shared by the whole suite, while
 * scheduler, model folder and downloads belong to one test, so tests use different model IDs to
 * keep their requests apart.
 */
#pragma once

#include "models/ModelDownload.h"
#include "models/ResumeData.h"

#include "ModelTestServer.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace kelto::test {

// Size and seed fully determine the bytes. A test that needs a changed file of the same length
// only has to pick another seed.
inline QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file that cannot be opened reads as empty, so comparing it with real content fails the check
// without ending the test. An existing empty file looks the same.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reports failure as a result instead of asserting, so it can also be used in helpers that return
// a value. A short write counts as failure.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Collects what a download reports, on the test's main thread. Posted without a context: the
// download's worker may still call after a test's events are gone, and nothing reads them then.
struct DownloadEvents {
    std::vector<std::pair<double, QString>> progress;
    // The outer optional says whether the download has ended, the inner one how: no value means
    // success, a string is the message. An ended download that succeeded is thus set on the
    // outside and empty inside.
    std::optional<std::optional<QString>> completion;
    // Shows a completion that is reported twice, which the field above would hide by overwriting
    // itself.
    int completions = 0;

    DownloadProgress progressCallback(VirtualScheduler& scheduler)
    {
        // Copies only the pointer and the values and leaves the object alone; the posted task is
        // what touches it. The events must therefore exist whenever the scheduler runs.
        return [this, &scheduler](double fraction, const QString& status) {
            scheduler.post(nullptr, [this, fraction, status] { progress.emplace_back(fraction, status); });
        };
    }
    DownloadCompletion completionCallback(VirtualScheduler& scheduler)
    {
        return [this, &scheduler](const std::optional<QString>& message) {
            scheduler.post(nullptr, [this, message] {
                // Assigning the message sets the outer optional even when the message has no
                // value, so a successful end is also seen by waitDone().
                completion = message;
                ++completions;
            });
        };
    }
    double maxFraction() const
    {
        // Lies below any real fraction, so a wait for fraction 0 still needs one progress report.
        double m = -1;
        for (const auto& p : progress)
            m = std::max(m, p.first);
        return m;
    }
};

// One loopback server per test suite, serving the files in its own folder.
class DownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because the server is built on its path; teardown goes in the
        // reverse order.
        serveDir = new QString(makeTempDir(QStringLiteral("served")));
        server = new ModelTestServer(*serveDir);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete serveDir;
        serveDir = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs
        // against a server that did not come up.
        ASSERT_TRUE(server->ok()) << server->error().toStdString();
        folder = makeTempDir(QStringLiteral("models"));
    }

    // Ends the downloads while the scheduler they post to still exists.
    void TearDown() override { downloads.clear(); }

    // A model the server serves with `content`; its catalogue size and digest are those of
    // `content` unless given.
    WhisperModel serve(const QString& id, const QByteArray& content, std::optional<qint64> bytes = {},
                       std::optional<QString> digest = {})
    {
        // Serving the same ID again replaces the file, which is how a test changes the content
        // between two attempts.
        EXPECT_TRUE(writeFile(*serveDir + QLatin1Char('/') + id + QStringLiteral(".bin"), content));
        // The overrides describe a model that the served file does not match. For example, 524287
        // bytes served for a catalogue size of 524288 must end as incomplete.
        return WhisperModel{id, QStringLiteral("Test"), true, bytes.value_or(content.size()),
                            digest.value_or(sha256Hex(content))};
    }

    ModelDownload& startDownload(const WhisperModel& model, const QString& options, DownloadEvents& events,
                                 DownloadLimits limits = {})
    {
        // The fixture owns the download. The returned reference stays valid when the vector grows,
        // because only the pointers move, and ends when the list is cleared.
        downloads.push_back(std::make_unique<ModelDownload>(model, folder, events.progressCallback(scheduler),
                                                            events.completionCallback(scheduler),
                                                            server->baseUrl(options), limits));
        downloads.back()->start();
        return *downloads.back();
    }

    // Waits for real network and disk work (the shared deadline).
    bool waitDone(DownloadEvents& events)
    {
        return scheduler.runUntil([&] { return events.completion.has_value(); });
    }
    bool waitBytes(DownloadEvents& events, const WhisperModel& model, qint64 bytes)
    {
        const double fraction = static_cast<double>(bytes) / static_cast<double>(model.bytes);
        // Also stops when the download has ended, so an early failure does not use up the whole
        // deadline. For 131072 of 524288 bytes the wait is for a fraction of 0.25.
        return scheduler.runUntil([&] { return events.maxFraction() >= fraction || events.completion.has_value(); });
    }

    // Starts a download that the server holds at `bytes` ("hold=" in options) and pauses it there.
    std::unique_ptr<DownloadEvents> pauseAt(const WhisperModel& model, const QString& options, qint64 bytes)
    {
        // Kept on the heap because the callbacks hold its address, which must not change when the
        // events are handed to the caller.
        auto events = std::make_unique<DownloadEvents>();
        ModelDownload& download = startDownload(model, options, *events);
        EXPECT_TRUE(waitBytes(*events, model, bytes));
        download.pause();
        EXPECT_TRUE(waitDone(*events));
        return events;
    }

    // Runs a download to its end and checks that it installed `content`.
    std::unique_ptr<DownloadEvents> expectInstalled(const WhisperModel& model, const QString& options,
                                                    const QByteArray& content)
    {
        auto events = std::make_unique<DownloadEvents>();
        startDownload(model, options, *events);
        EXPECT_TRUE(waitDone(*events));
        // When no completion arrived, the substitute text differs from a missing message, so a
        // timeout fails this check and does not pass as success.
        EXPECT_EQ(events->completion.value_or(QStringLiteral("no completion")), std::nullopt);
        EXPECT_EQ(readFile(path(model.fileName())), content);
        EXPECT_FALSE(events->progress.empty());
        return events;
    }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    // Hidden files are listed too, so a leftover with a leading dot would show up. Folders are
    // left out.
    QStringList folderFiles() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Requests the server saw for one model.
    QList<QJsonObject> requestsFor(const WhisperModel& model) const
    {
        QList<QJsonObject> out;
        // Compares the end of the path, so the options in front do not matter. The leading slash
        // keeps a longer name with the same ending from matching.
        for (const QJsonObject& r : server->requests())
            if (r.value(QStringLiteral("path")).toString().endsWith(QLatin1Char('/') + model.fileName()))
                out << r;
        return out;
    }

    inline static ModelTestServer* server = nullptr;
    inline static QString* serveDir = nullptr;
    VirtualScheduler scheduler;
    QString folder;
    // Declared last and so destroyed first, before the scheduler that the downloads refer to.
    std::vector<std::unique_ptr<ModelDownload>> downloads;
};

} // namespace kelto::test
