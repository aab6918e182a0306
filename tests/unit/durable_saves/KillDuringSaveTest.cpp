// kill -9 at random instants while the preferences and the history are being saved: the file is
// always either the content before the save or the content after it, never torn, never lost.
//
// A forked child saves again and again through the real code (PreferencesStore and its writer
// thread, DictationHistoryManager), flushing after each change so that every change is one
// save; the parent kills it after a random delay, then reads the file.
// Shared counters tell which save was under way, so each outcome is checked against exactly
// the two contents it may have. The test command runs a short round; for the full figures:
//
//   KELTO_KILL_RUNS=1000 build/tests/test_durable_saves
#include "PreferencesFile.h"
#include "TestEnvironment.h"
#include "Wait.h"
#include "history/DictationHistoryManager.h"
#include "support/PreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kelto;

namespace {

// Written by the child, read by the parent after the kill.
struct Progress {
    std::atomic<qint64> started{0};  // number of the save that was begun last
    std::atomic<qint64> finished{0}; // number of the save that returned last
    std::atomic<bool> ready{false};  // loading is over; only saves from here on
};
static_assert(std::atomic<qint64>::is_always_lock_free);

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("KELTO_KILL_RUNS", &ok);
    return ok && runs > 0 ? runs : 60;
}

struct Figures {
    int kills = 0;
    int beforeFirstSave = 0; // killed while the child was still starting its first save
    int insideSave = 0;      // a save was under way
    int oldContent = 0;      // ... and the file held the content before it
    int newContent = 0;      // ... and the file held the content after it
    int betweenSaves = 0;
    int leftoverTemporaryFiles = 0;
    int torn = 0;
    int lost = 0;
};

void print(const char* what, const Figures& f)
{
    std::printf("%s: %d kills: %d inside a save (%d left the old content, %d the new), %d between saves, "
                "%d before the first; torn %d, lost %d; %d temporary files left behind\n",
                what, f.kills, f.insideSave, f.oldContent, f.newContent, f.betweenSaves, f.beforeFirstSave, f.torn,
                f.lost, f.leftoverTemporaryFiles);
    std::fflush(stdout);
}

// What a file holds after a kill: the number of the save whose content it is, or none when it
// is torn or not the content of any save. `missing` tells a lost file apart.
using Reader = std::function<std::optional<qint64>(const QByteArray& bytes)>;

// Runs `runs` kill rounds on `path`. `saveLoop` runs in the child: it loads the file, sets
// `ready`, then saves numbers first+1, first+2, ... for ever, where `first` is the number the
// file holds. `readNumber` recovers the number from the file's bytes.
Figures killDuringSaves(const QString& path, int runs, const std::function<void(Progress&)>& saveLoop,
                        const Reader& readNumber)
{
    Figures figures;
    void* shared = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(shared, MAP_FAILED);
    if (shared == MAP_FAILED)
        return figures;
    QRandomGenerator random(20240611);
    const QDir folder = QFileInfo(path).absoluteDir();
    const QString tempPattern = QFileInfo(path).fileName() + QStringLiteral(".tmp-*");

    for (int run = 0; run < runs; ++run) {
        QFile before(path);
        const QByteArray beforeBytes = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
        const std::optional<qint64> held = readNumber(beforeBytes);
        EXPECT_TRUE(held.has_value()) << "round " << run << " starts from an unreadable file";
        if (!held)
            break;
        auto* progress = new (shared) Progress;
        progress->started = *held;
        progress->finished = *held;

        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            saveLoop(*progress);
            ::_exit(0);
        }
        EXPECT_GT(child, 0);
        if (child <= 0)
            break;
        // Waits for the child's start (an event, however busy the machine), then a random delay.
        EXPECT_TRUE(test::waitUntil([&] { return progress->ready.load(); })) << "the saving child did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(20000))); // not a wait: a random instant
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";
        ++figures.kills;

        const qint64 started = progress->started.load();
        const qint64 finished = progress->finished.load();
        QFile after(path);
        if (!after.open(QIODevice::ReadOnly)) {
            ++figures.lost;
            ADD_FAILURE() << "round " << run << ": the file is gone";
            break;
        }
        const std::optional<qint64> number = readNumber(after.readAll());
        if (started == *held) {
            ++figures.beforeFirstSave;
            if (number != *held)
                ++figures.torn;
        } else if (finished == started) {
            ++figures.betweenSaves;
            if (number != started)
                ++figures.torn;
        } else {
            ++figures.insideSave;
            if (number == started - 1)
                ++figures.oldContent;
            else if (number == started)
                ++figures.newContent;
            else
                ++figures.torn;
        }
        EXPECT_TRUE(number.has_value() && *number >= *held)
            << "round " << run << ": save " << started << " (" << finished << " finished) left "
            << (number ? std::to_string(*number) : std::string("an unreadable file"));

        // A kill inside a save may leave its temporary file; it never takes the file's place.
        for (const QString& name : folder.entryList({tempPattern}, QDir::Files | QDir::Hidden)) {
            ++figures.leftoverTemporaryFiles;
            QFile::remove(folder.filePath(name));
        }
        if (::testing::Test::HasFailure())
            break;
    }
    ::munmap(shared, sizeof(Progress));
    return figures;
}

// A payload that differs at every byte from one save to the next, so that any mix of two
// contents is caught.
QByteArray payload(qint64 n)
{
    QByteArray bytes(48 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(static_cast<quint32>(n));
    for (char& c : bytes)
        c = static_cast<char>(generator.generate());
    return QByteArray::number(n) + ':' + bytes;
}

TEST(KillDuringSave, PreferencesAreAlwaysTheOldOrTheNewFile)
{
    const QString path = test::makeTempDir(QStringLiteral("kill-prefs")) + QStringLiteral("/preferences.json");
    {
        test::PreferencesFile initialFile(path);
        PreferencesStore& initial = initialFile.store;
        initial.setData(QStringLiteral("Payload"), payload(0));
    }
    auto saveLoop = [&path](Progress& progress) {
        test::PreferencesFile storeFile(path);
        PreferencesStore& store = storeFile.store;
        qint64 n = progress.started.load();
        progress.ready = true;
        for (int i = 0; i < 100000; ++i) {
            progress.started = ++n;
            store.setData(QStringLiteral("Payload"), payload(n));
            store.flush(); // through the writer thread, as every save goes
            progress.finished = n;
        }
    };
    // Exactly the bytes the store writes for save n, and nothing else.
    auto readNumber = [](const QByteArray& bytes) -> std::optional<qint64> {
        const auto values = PreferencesStore::decode(bytes);
        if (!values || values->size() != 1 || !values->count(QStringLiteral("Payload")))
            return std::nullopt;
        const auto* data = std::get_if<QByteArray>(&values->at(QStringLiteral("Payload")));
        if (!data)
            return std::nullopt;
        bool ok = false;
        const qint64 n = data->left(data->indexOf(':')).toLongLong(&ok);
        if (!ok || bytes != PreferencesStore::encode({{QStringLiteral("Payload"), payload(n)}}))
            return std::nullopt;
        return n;
    };
    const Figures f = killDuringSaves(path, killRuns(), saveLoop, readNumber);
    print("preferences", f);
    EXPECT_EQ(f.torn, 0);
    EXPECT_EQ(f.lost, 0);
    EXPECT_GT(f.insideSave, 0) << "no kill landed inside a save";
}

TEST(KillDuringSave, HistoryIsAlwaysTheOldOrTheNewList)
{
    const QString path = test::makeTempDir(QStringLiteral("kill-history")) + QStringLiteral("/preferences.json");
    auto text = [](qint64 n) { return QStringLiteral("dictation number %1 with a few more words in it").arg(n); };
    {
        test::PreferencesFile initialFile(path);
        PreferencesStore& initial = initialFile.store;
        DictationHistoryManager history(initial, initialFile.clock);
        history.addEntry(text(1));
    }
    auto saveLoop = [&](Progress& progress) {
        test::PreferencesFile storeFile(path);
        PreferencesStore& store = storeFile.store;
        DictationHistoryManager history(store, storeFile.clock); // loading saves once, before the first kill
        qint64 n = progress.started.load();
        progress.ready = true;
        for (int i = 0; i < 100000; ++i) {
            progress.started = ++n;
            history.addEntry(text(n));
            store.flush();
            progress.finished = n;
        }
    };
    // The newest entry's number, when the list is intact: entries n, n-1, ... without a gap,
    // as many as the history keeps.
    auto readNumber = [&text](const QByteArray& bytes) -> std::optional<qint64> {
        const auto values = PreferencesStore::decode(bytes);
        if (!values || !values->count(DictationHistoryManager::storageKey))
            return std::nullopt;
        const auto* data = std::get_if<QByteArray>(&values->at(DictationHistoryManager::storageKey));
        const auto items = data ? DictationHistoryItem::decode(*data) : std::nullopt;
        if (!items || items->isEmpty())
            return std::nullopt;
        const QString newest = items->first().text;
        bool ok = false;
        const qint64 n = newest.section(QLatin1Char(' '), 2, 2).toLongLong(&ok);
        if (!ok || items->size() != std::min<qint64>(n, DictationHistoryManager::maxHistoryCount))
            return std::nullopt;
        for (qsizetype i = 0; i < items->size(); ++i)
            if (items->at(i).text != text(n - i))
                return std::nullopt;
        return n;
    };
    // Initially saved as number 1.
    const Figures f = killDuringSaves(path, killRuns(), saveLoop, readNumber);
    print("history", f);
    EXPECT_EQ(f.torn, 0);
    EXPECT_EQ(f.lost, 0);
    EXPECT_GT(f.insideSave, 0) << "no kill landed inside a save";
}

} // namespace
