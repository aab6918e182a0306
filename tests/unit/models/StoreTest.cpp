#include "models/WhisperModelStore.h"
#include "recording/OfflineEngine.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include "TestEnvironment.h"
#include "VirtualScheduler.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kelto;

namespace {

class RecordingEngine final : public ModelEngine {
public:
    // Logs the bare file name, so expected lists do not depend on the temporary folder. The
    // callback is kept rather than called, which lets a test choose when the load ends, in what
    // order, and with which failure text.
    void prepare(const QString& modelPath, std::function<void(std::optional<QString>)> done) override
    {
        calls << QStringLiteral("prepare ") + QFileInfo(modelPath).fileName();
        pending.push_back(std::move(done));
    }
    void unload() override { calls << QStringLiteral("unload"); }

    QStringList calls;
    std::vector<std::function<void(std::optional<QString>)>> pending;
};

// Starting or pausing moves no bytes and reports nothing back. A test that needs the download to
// progress or end calls the stored callbacks itself, even after a pause.
struct FakeTransfer final : ModelTransfer {
    WhisperModel model;
    DownloadProgress progress;
    DownloadCompletion completion;
    int starts = 0;
    int pauses = 0;
    void start() override { ++starts; }
    void pause() override { ++pauses; }
};

// These two follow the catalogue's order, and another test takes entry 3, so the catalogue must
// hold at least four models.
const WhisperModel& base() { return WhisperModel::all()[0]; }
const WhisperModel& small() { return WhisperModel::all()[1]; }

class ModelStoreTest : public ::testing::Test {
protected:
    void SetUp() override { folder = test::makeTempDir(QStringLiteral("models")); }

    std::unique_ptr<WhisperModelStore> makeStore()
    {
        WhisperModelStore::Options options;
        // Taken when the store is built: a test that wants another folder has to change the member
        // before calling makeStore().
        options.folder = folder;
        // Reads the fixture member on each call, so a test can change the free space or the error
        // while a store already exists.
        options.freeSpace = [this](const QString&) { return freeSpace; };
        options.makeTransfer = [this](const WhisperModel& model, const QString&, DownloadProgress progress,
                                      DownloadCompletion completion) {
            auto transfer = std::make_unique<FakeTransfer>();
            transfer->model = model;
            transfer->progress = std::move(progress);
            transfer->completion = std::move(completion);
            // The pointer is noted before ownership passes to the store. It dangles once the store
            // drops the transfer, so tests that fire callbacks after that copy them out first.
            transfers.push_back(transfer.get());
            return transfer;
        };
        return std::make_unique<WhisperModelStore>(scheduler, engine, prefs, options);
    }

    // Installs a model the way a finished download leaves it; the file is sparse.
    void install(const WhisperModel& model, qint64 size = -1, const QByteArray& marker = {})
    {
        QFile file(folder + QLatin1Char('/') + model.fileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A negative size stands for the catalogue size. Resizing writes no model data, so a test
        // that expects isInstalled() after this relies on size and marker alone, not on hashing
        // the file.
        ASSERT_TRUE(file.resize(size < 0 ? model.bytes : size));
        file.close();
        QFile m(folder + QLatin1Char('/') + model.markerFileName());
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
        // Tests for null, not for empty: only an omitted marker falls back to the model's digest,
        // while an empty one that was passed in is written as it is.
        m.write(marker.isNull() ? model.sha256.toUtf8() : marker);
    }

    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }

    test::VirtualScheduler scheduler;
    RecordingEngine engine;
    PreferencesStore prefs; // in memory
    QString folder;
    // About 1.1 * 10^12 bytes and no error text, so space is no obstacle unless a test says so.
    // The cast comes before the shift because a 32-bit int cannot be shifted by 40.
    WhisperModelStore::FreeSpace freeSpace{qint64(1) << 40, {}};
    // In the order the store asked for them, so the size also tells how many downloads it really
    // began.
    std::vector<FakeTransfer*> transfers;
};

TEST_F(ModelStoreTest, StartsWithTheStoredSelectionOrTheSystemRecogniser)
{
    auto store = makeStore();
    EXPECT_EQ(store->selectedID(), QStringLiteral("apple"));
    EXPECT_FALSE(store->selectedModel());
    EXPECT_EQ(store->folder(), folder);
    EXPECT_TRUE(store->message().isEmpty());

    // Stores a catalogue ID although no model file exists in the folder. The preference is written
    // before the next store is built, here and for the unknown ID below.
    prefs.setString(prefkey::DictationEngineModel, small().id);
    auto chosen = makeStore();
    EXPECT_EQ(chosen->selectedCatalogueModel(), small()) << "installation plays no part";
    ASSERT_TRUE(chosen->selectedModel());
    EXPECT_EQ(chosen->selectedModel()->id, small().id);
    EXPECT_TRUE(chosen->selectedModel()->englishOnly);
    prefs.setString(prefkey::DictationEngineModel, QStringLiteral("ggml-tiny"));
    auto unknown = makeStore();
    // An ID without a catalogue entry is kept as stored, not reset to the system recogniser; only
    // the model lookup comes back empty.
    EXPECT_EQ(unknown->selectedID(), QStringLiteral("ggml-tiny"));
    EXPECT_FALSE(unknown->selectedModel());
}

TEST_F(ModelStoreTest, DefaultFolderIsUnderTheDataDirectory)
{
    // The expected path comes from the environment of the test process, so XDG_DATA_HOME must be
    // set before this runs. If it were unset, the expectation would shrink to /Kelto/Models.
    EXPECT_EQ(WhisperModelStore::defaultFolder(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Kelto/Models"));
}

TEST_F(ModelStoreTest, InstalledNeedsExactSizeAndExactMarker)
{
    struct Case {
        const char* what;
        qint64 sizeDelta;
        QByteArray marker;
        bool installed;
    };
    const QByteArray good = base().sha256.toUtf8();
    QByteArray oneOff = good;
    // Changes the first character whatever it is: an 'a' becomes 'b', any other becomes 'a'. The
    // length stays the same, so only a comparison of the content can notice.
    oneOff[0] = oneOff[0] == 'a' ? 'b' : 'a';
    const Case cases[] = {
        {"exact", 0, good, true},
        {"one byte short", -1, good, false},
        {"one byte long", 1, good, false},
        {"trailing line break", 0, good + "\n", false},
        {"one character differs", 0, oneOff, false},
        {"empty marker", 0, QByteArray(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening for writing truncates, so each round replaces both files of the round before.
        // With a delta of -1 the model file is one byte short of the catalogue size.
        install(base(), base().bytes + c.sizeDelta, c.marker);
        // A new store for each case looks at the folder afresh and carries nothing over from the
        // previous case.
        auto store = makeStore();
        EXPECT_EQ(store->isInstalled(base().id), c.installed);
    }
    install(base());
    QFile::remove(path(base().markerFileName()));
    EXPECT_FALSE(makeStore()->isInstalled(base().id)) << "no marker";
}

TEST_F(ModelStoreTest, FreeSpaceMustExceedSizePlusMargin)
{
    auto store = makeStore();
    // Exactly the model size plus the margin is still refused. The limit is strict, so the single
    // byte added below is what lets the download begin.
    freeSpace.bytes = base().bytes + 200'000'000;
    store->downloadModel(base());
    EXPECT_TRUE(transfers.empty());
    EXPECT_FALSE(store->downloadingID());
    // The size in the text is smaller than the margin of 200'000'000 bytes, so the margin cannot
    // be part of the figure the user reads.
    EXPECT_EQ(store->message(), msg::models::notEnoughSpace(QStringLiteral("59.7 MB")));

    freeSpace.bytes += 1;
    store->downloadModel(base());
    // Asserts rather than expects, because the next lines index into the list and must not run
    // when it is empty.
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]->starts, 1);
    EXPECT_EQ(transfers[0]->model, base());
    EXPECT_EQ(store->downloadingID(), base().id);
    EXPECT_EQ(store->progress(), 0.0);
    EXPECT_EQ(store->message(), msg::models::downloading);
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(ModelStoreTest, VolumeOrFolderErrorsBecomeTheMessage)
{
    // An error from the volume query is shown word for word, in place of the text about missing
    // space that 0 free bytes would otherwise call for.
    freeSpace = {0, QStringLiteral("statvfs failed")};
    auto store = makeStore();
    store->downloadModel(base());
    EXPECT_EQ(store->message(), QStringLiteral("statvfs failed"));
    EXPECT_TRUE(transfers.empty());

    // A file where the folder should be.
    const QString blocked = test::makeTempDir(QStringLiteral("blocked")) + QStringLiteral("/file");
    QFile(blocked).open(QIODevice::WriteOnly);
    folder = blocked + QStringLiteral("/Models");
    auto broken = makeStore();
    broken->downloadModel(base());
    EXPECT_FALSE(broken->message().isEmpty());
    EXPECT_FALSE(broken->downloadingID());
    EXPECT_TRUE(transfers.empty());
}

TEST_F(ModelStoreTest, RefusesASecondDownloadAndInstalledModels)
{
    install(small());
    auto store = makeStore();
    store->downloadModel(small());
    EXPECT_TRUE(transfers.empty()) << "already installed";

    store->downloadModel(base());
    store->downloadModel(base());
    // A different model is refused as well: one running download blocks any other, not just a
    // repeat of itself.
    store->downloadModel(WhisperModel::all()[3]);
    EXPECT_EQ(transfers.size(), 1u);
    EXPECT_EQ(store->downloadingID(), base().id);

    // Not a catalogue entry: nothing is written for it.
    store->pauseDownload();
    transfers[0]->completion(msg::models::paused);
    scheduler.runPending();
    // One byte fits any free space, so the refusal cannot come from the size. With "../" in the
    // ID, a file named after it would land outside the model folder.
    const WhisperModel stranger{QStringLiteral("../evil"), QStringLiteral("x"), true, 1, QString(64, QLatin1Char('0'))};
    store->downloadModel(stranger);
    EXPECT_EQ(transfers.size(), 1u);
}

TEST_F(ModelStoreTest, CallbacksOfAReplacedDownloadChangeNothing)
{
    auto store = makeStore();
    store->downloadModel(base());
    // The store drops the transfer when it ends; its callbacks may still be called later.
    const DownloadProgress firstProgress = transfers.at(0)->progress;
    const DownloadCompletion firstCompletion = transfers.at(0)->completion;
    firstProgress(0.25, msg::models::downloading);
    scheduler.runPending();
    EXPECT_EQ(store->progress(), 0.25);

    firstCompletion(msg::models::paused);
    scheduler.runPending();
    EXPECT_FALSE(store->downloadingID());
    EXPECT_FALSE(store->hasDownload());
    EXPECT_EQ(store->message(), msg::models::paused);

    store->downloadModel(small());
    FakeTransfer* second = transfers.at(1);
    // Late events of the first download, after the second one started.
    firstProgress(0.9, QStringLiteral("stale"));
    // Both late calls queue their tasks while the second download is current. The store has to
    // tell from the task itself which download it belongs to, since a download is running either
    // way.
    firstCompletion(QStringLiteral("stale failure"));
    scheduler.runPending();
    EXPECT_EQ(store->downloadingID(), small().id);
    EXPECT_EQ(store->progress(), 0.0);
    EXPECT_EQ(store->message(), msg::models::downloading);
    EXPECT_TRUE(store->hasDownload());

    // The current download's own callback must still get through, which shows that the store drops
    // the late events selectively.
    second->progress(0.5, msg::models::downloading);
    scheduler.runPending();
    EXPECT_EQ(store->progress(), 0.5);
}

TEST_F(ModelStoreTest, ProgressAfterTheEndIsIgnored)
{
    auto store = makeStore();
    store->downloadModel(base());
    const DownloadProgress progress = transfers.at(0)->progress;
    // Completion and progress are both queued before either runs, so the progress task meets a
    // store whose download has just ended. No second download has begun, so a check for a newer
    // one would not catch it.
    transfers.at(0)->completion(QStringLiteral("network down"));
    progress(0.7, msg::models::downloading); // same token, but the download is over
    scheduler.runPending();
    EXPECT_EQ(store->message(), QStringLiteral("network down"));
    EXPECT_EQ(store->progress(), 0.0);
}

TEST_F(ModelStoreTest, CompletionRefreshesButDoesNotSelect)
{
    auto store = makeStore();
    // Attached before the download begins, so a signal sent too early would raise the count above
    // the one expected.
    QSignalSpy installedSpy(store.get(), &WhisperModelStore::installedChanged);
    store->downloadModel(base());
    // The fake transfer writes nothing, so the test supplies the files. They must be in place
    // before the completion task runs, because that is when the store looks at the folder again.
    install(base()); // what the download leaves behind
    transfers.at(0)->completion(std::nullopt);
    scheduler.runPending();
    EXPECT_TRUE(store->isInstalled(base().id));
    EXPECT_EQ(installedSpy.count(), 1);
    EXPECT_EQ(store->message(), msg::models::complete);
    EXPECT_EQ(store->selectedID(), QStringLiteral("apple"));
    EXPECT_FALSE(store->downloadingID());
}

TEST_F(ModelStoreTest, PauseAsksTheDownloadAndChangesNoField)
{
    auto store = makeStore();
    // Without a download there is no transfer to ask, so the call must simply return.
    store->pauseDownload(); // nothing runs: nothing happens
    store->downloadModel(base());
    store->pauseDownload();
    EXPECT_EQ(transfers.at(0)->pauses, 1);
    EXPECT_EQ(store->downloadingID(), base().id);
    // The text stays at downloading because the paused state is reported by the transfer's
    // completion, which this test does not fire.
    EXPECT_EQ(store->message(), msg::models::downloading);
}

TEST_F(ModelStoreTest, ActivateGuardsAndEngineOrder)
{
    install(base());
    auto store = makeStore();
    store->activate(small().id); // not installed
    EXPECT_EQ(store->selectedID(), QStringLiteral("apple"));

    store->setSessionActive(true);
    // This model is installed, so the active session is the only thing that can refuse it; the
    // same call succeeds once the session has ended.
    store->activate(base().id);
    EXPECT_EQ(store->selectedID(), QStringLiteral("apple"));
    store->setSessionActive(false);

    store->activate(base().id);
    store->activate(QStringLiteral("apple"));
    // Three activations are made before any task runs. Each queues its own engine call, and they
    // run in the order made: the second prepare is not merged with the first, and the unload
    // between them is not skipped.
    store->activate(base().id);
    EXPECT_TRUE(engine.calls.isEmpty()) << "engine work runs as main-thread tasks";
    scheduler.runPending();
    const QString prepare = QStringLiteral("prepare ") + base().fileName();
    EXPECT_EQ(engine.calls, (QStringList{prepare, QStringLiteral("unload"), prepare}));
    EXPECT_EQ(prefs.stringValue(prefkey::DictationEngineModel), base().id);
    EXPECT_EQ(store->selectedID(), base().id);
}

TEST_F(ModelStoreTest, ActivatingTheSystemRecogniserAlwaysUnloads)
{
    auto store = makeStore();
    // The system recogniser is already the selection of a fresh store. Activating it is still not
    // a no-op: the engine is unloaded and the preference written.
    store->activate(QStringLiteral("apple"));
    scheduler.runPending();
    EXPECT_EQ(engine.calls, QStringList{QStringLiteral("unload")});
    EXPECT_EQ(prefs.stringValue(prefkey::DictationEngineModel), QStringLiteral("apple"));
}

TEST_F(ModelStoreTest, PrepareFailureShowsOnlyWhileStillSelected)
{
    install(base());
    install(small());
    auto store = makeStore();
    store->activate(base().id);
    scheduler.runPending();
    ASSERT_EQ(engine.pending.size(), 1u);
    engine.pending[0](QStringLiteral("Whisper could not load this model."));
    // Checked without running the scheduler in between: the store takes the engine's answer within
    // the callback itself.
    EXPECT_EQ(store->message(), QStringLiteral("Whisper could not load this model."));

    store->activate(small().id);
    scheduler.runPending();
    ASSERT_EQ(engine.pending.size(), 2u);
    // The selection changes inside activate(), not in a queued task, so the failure for the other
    // model arrives too late even though the scheduler has not run again.
    store->activate(base().id);
    engine.pending[1](QStringLiteral("late failure for small")); // no longer selected
    // The text of the first failure is still there. Neither activation cleared it, and an accepted
    // late failure would have replaced it.
    EXPECT_EQ(store->message(), QStringLiteral("Whisper could not load this model."));
}

TEST_F(ModelStoreTest, EngineWorkAndAnswersForAStoreThatIsGoneAreDropped)
{
    install(base());
    auto store = makeStore();
    store->activate(base().id);
    scheduler.runPending();
    ASSERT_EQ(engine.pending.size(), 1u);
    store->activate(QStringLiteral("apple")); // queues an unload
    // The unload is still queued when the store goes away. Running the scheduler must drop it, so
    // the log keeps only the earlier prepare.
    store.reset();
    scheduler.runPending();
    EXPECT_EQ(engine.calls, QStringList{QStringLiteral("prepare ") + base().fileName()});
    engine.pending[0](QStringLiteral("a failure nobody is left to show")); // harmless
}

TEST_F(ModelStoreTest, PrewarmNeedsAnInstalledSelection)
{
    prefs.setString(prefkey::DictationEngineModel, base().id);
    auto store = makeStore();
    store->prewarm();
    scheduler.runPending();
    EXPECT_TRUE(engine.calls.isEmpty());
    install(base());
    // The files were put there behind the store's back, so it is told to look again before the
    // second prewarm can find the selection installed.
    store->refresh();
    store->prewarm();
    scheduler.runPending();
    EXPECT_EQ(engine.calls, QStringList{QStringLiteral("prepare ") + base().fileName()});
}

TEST_F(ModelStoreTest, RemoveDeletesModelAndMarkerButKeepsResumeData)
{
    install(base());
    install(small());
    QFile resume(path(base().resumeFileName()));
    ASSERT_TRUE(resume.open(QIODevice::WriteOnly));
    resume.close();
    prefs.setString(prefkey::DictationEngineModel, small().id);
    auto store = makeStore();

    store->remove(small()); // selected
    store->setSessionActive(true);
    // This model is neither selected nor downloading, so only the session stands in the way. The
    // same call goes through once the session is over.
    store->remove(base()); // during a session
    store->setSessionActive(false);
    EXPECT_TRUE(store->isInstalled(small().id));
    EXPECT_TRUE(store->isInstalled(base().id));
    // Both refusals are silent; the user gets no text for them.
    EXPECT_TRUE(store->message().isEmpty());

    store->remove(base());
    EXPECT_FALSE(store->isInstalled(base().id));
    EXPECT_FALSE(QFile::exists(path(base().fileName())));
    EXPECT_FALSE(QFile::exists(path(base().markerFileName())));
    // Resume data belongs to an unfinished download, not to the installed copy, so removing the
    // model leaves it for a later attempt.
    EXPECT_TRUE(QFile::exists(path(base().resumeFileName())));
}

TEST_F(ModelStoreTest, RemoveRefusesTheDownloadingModel)
{
    // The wrong marker makes the model count as not installed although its file has the right
    // size. Otherwise downloadModel() would refuse it and no download would be running when
    // remove() is called.
    install(base(), base().bytes, "stale");
    auto store = makeStore();
    store->downloadModel(base());
    store->remove(base());
    EXPECT_TRUE(QFile::exists(path(base().fileName())));
}

TEST_F(ModelStoreTest, FailedDeletionShowsTheErrorAndKeepsTheMarker)
{
    auto store = makeStore();
    // A non-empty folder in place of the model file cannot be unlinked.
    ASSERT_TRUE(QDir().mkpath(path(base().fileName()) + QStringLiteral("/inside")));
    QFile marker(path(base().markerFileName()));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    store->remove(base());
    EXPECT_TRUE(store->message().contains(base().fileName())) << store->message().toStdString();
    // The model file has to go first and the marker only after that succeeded. With the opposite
    // order the marker would already be lost here.
    EXPECT_TRUE(QFile::exists(path(base().markerFileName())));
}

TEST_F(ModelStoreTest, CallbacksAfterTheStoreIsGoneAreHarmless)
{
    auto store = makeStore();
    store->downloadModel(base());
    // Copied by value, because resetting the store also destroys the transfer that holds the
    // originals.
    DownloadProgress progress = transfers.at(0)->progress;
    DownloadCompletion completion = transfers.at(0)->completion;
    store.reset();
    progress(0.5, msg::models::downloading);
    completion(std::nullopt);
    // Each callback still posts its task, so two tasks run. They must notice that the store is
    // gone and touch nothing.
    EXPECT_EQ(scheduler.runPending(), 2);
}

} // namespace
