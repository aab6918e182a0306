/*
 * Runs WhisperModelStore against a local HTTP server to check that a paused download can be picked
 * up again and that a pause reports back only when its resume data can be loaded. The server stops
 * partway through a file, which gives each test a fixed point at which to pause. Progress, the
 * pause and completion are all delivered through the fixture's scheduler, so a test must run it
 * before it looks at the outcome.
 */
#include "DownloadFixture.h"
#include "TestEnvironment.h"

#include "models/WhisperModelStore.h"
#include "recording/OfflineEngine.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"

using namespace kelto;
using namespace kelto::test;

namespace {

constexpr qint64 kSize = 384 * 1024;
constexpr qint64 kHoldAt = 64 * 1024;

// Calls done before prepare() returns, with an empty optional, so the store never has to wait for
// an engine here.
class NoEngine final : public ModelEngine {
public:
    void prepare(const QString&, std::function<void(std::optional<QString>)> done) override { done(std::nullopt); }
    void unload() override {}
};

// The store with the real download, pointed at the loopback server through the base-URL
// override that the application reads at start.
class StoreDownloadTest : public DownloadTest {
protected:
    // The override is read once per process, so this server lives as long as the process.
    static void SetUpTestSuite()
    {
        // Function statics are destroyed in reverse order at process exit, so the server goes
        // before the directory it serves.
        static QString dir = makeTempDir(QStringLiteral("store-served"));
        static ModelTestServer persistent(dir);
        serveDir = &dir;
        server = &persistent;
        // The last character of the URL is cut off for the override, while the first test expects
        // modelBaseUrl() to return the URL with it.
        if (server->ok())
            qputenv("KELTO_MODEL_BASE_URL",
                    server->baseUrl(QStringLiteral("hold=%1").arg(kHoldAt)).chopped(1).toUtf8());
    }
    static void TearDownTestSuite()
    {
        // Clears only the shared pointers; the statics they pointed to live on.
        server = nullptr;
        serveDir = nullptr;
    }
};

TEST_F(StoreDownloadTest, PausedDownloadResumesAndInstalls)
{
    EXPECT_EQ(WhisperModel::modelBaseUrl(), server->baseUrl(QStringLiteral("hold=%1").arg(kHoldAt)));
    const QByteArray content = randomBytes(kSize, 21);
    static int run = 0; // the server holds each path once
    const WhisperModel model = serve(QStringLiteral("store-model-%1").arg(++run), content);
    NoEngine engine;
    PreferencesStore prefs;
    WhisperModelStore::Options options;
    options.folder = folder + QStringLiteral("/Kelto/Models"); // created by the download
    options.catalogue = {model};
    // Reports 2^40 bytes free, so the outcome does not depend on the disk of the machine running
    // the test.
    options.freeSpace = [](const QString&) { return WhisperModelStore::FreeSpace{qint64(1) << 40, {}}; };
    WhisperModelStore store(scheduler, engine, prefs, options);

    store.downloadModel(model);
    ASSERT_EQ(store.downloadingID(), model.id);
    // 65536 of 393216 bytes is one sixth, the progress at which the server holds.
    const double held = static_cast<double>(kHoldAt) / kSize;
    ASSERT_TRUE(scheduler.runUntil([&] { return store.progress() >= held; }, test::kEventDeadlineMs));
    store.pauseDownload();
    EXPECT_EQ(store.downloadingID(), model.id) << "the pause is reported by the download";
    ASSERT_TRUE(scheduler.runUntil([&] { return !store.downloadingID(); }, test::kEventDeadlineMs));
    EXPECT_EQ(store.message(), msg::models::paused);
    EXPECT_FALSE(store.isInstalled(model.id));

    store.downloadModel(model);
    ASSERT_TRUE(scheduler.runUntil([&] { return !store.downloadingID(); }, test::kEventDeadlineMs));
    EXPECT_EQ(store.message(), msg::models::complete);
    EXPECT_TRUE(store.isInstalled(model.id));
    // Installing the model has not selected it.
    EXPECT_EQ(store.selectedID(), QStringLiteral("apple"));
    EXPECT_EQ(readFile(store.modelPath(model)), content);
    // 206 is Partial Content: the second attempt fetched a range, not the whole file again with a
    // 200.
    EXPECT_EQ(requestsFor(model).last().value(QStringLiteral("status")).toInt(), 206);
}

// What quitting waits for: the pause has ended the transfer and its resume data is on disk by
// the time the store calls back, however soon after the pause the process would end.
TEST_F(StoreDownloadTest, PauseCallsBackOnceTheResumeDataIsOnDisk)
{
    const QByteArray content = randomBytes(kSize, 22);
    const WhisperModel model = serve(QStringLiteral("store-settled"), content);
    NoEngine engine;
    PreferencesStore prefs;
    WhisperModelStore::Options options;
    options.folder = folder;
    options.catalogue = {model};
    options.freeSpace = [](const QString&) { return WhisperModelStore::FreeSpace{qint64(1) << 40, {}}; };
    WhisperModelStore store(scheduler, engine, prefs, options);

    int idle = 0;
    // With no download running, the callback runs before pauseDownload() returns; the scheduler
    // gets no turn in between.
    store.pauseDownload([&] { ++idle; });
    EXPECT_EQ(idle, 1) << "nothing to wait for";

    store.downloadModel(model);
    ASSERT_TRUE(scheduler.runUntil([&] { return store.progress() >= static_cast<double>(kHoldAt) / kSize; },
                                   test::kEventDeadlineMs));
    // The outer optional stays empty until the callback runs; the inner one is what load() found
    // at that moment. Loading after the wait would not show that the data was there in time.
    std::optional<std::optional<ResumeRecord>> atCallback;
    int calls = 0;
    store.pauseDownload([&] {
        ++calls;
        atCallback = ResumeData(folder, model).load();
        EXPECT_FALSE(store.downloadingID().has_value());
        EXPECT_EQ(store.message(), msg::models::paused);
    });
    EXPECT_EQ(calls, 0) << "the pause has only been asked for";
    ASSERT_TRUE(scheduler.runUntil([&] { return calls > 0; }, test::kEventDeadlineMs));
    // Gives a wrongly queued second callback the chance to run before the count is checked.
    scheduler.runPending();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(atCallback->has_value()) << "resume data missing when the store said it was kept";
    EXPECT_GE((*atCallback)->bytes, kHoldAt);
}

} // namespace
