/*
 * Runs the preferences store against files in temporary folders and checks what callers read back,
 * what reaches the disk and when. A virtual clock stands in for real time, so a delayed save comes
 * due only when a test advances it. Most tests change values through one store, let a flush, the
 * delay or the destructor save them, then look at the file through a second store or by decoding
 * its bytes. The helpers at the top read the file without a store and count how often it is
 * replaced.
 */
#include "support/PreferencesStore.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "support/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelto;

namespace {

// The path ends in a prefs subfolder that nothing here creates. Tests that write the file
// themselves make the folder first; the others leave that to the store's own save.
QString freshFile(const QString& name) { return test::makeTempDir(name) + QStringLiteral("/prefs/preferences.json"); }

// A file that cannot be opened gives the same empty array as an empty file, so callers cannot tell
// the two apart.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Decodes the file itself rather than asking a store, so a value that is still only in memory
// cannot satisfy a check. An undecodable file, an absent key and a value of another kind all give
// nullopt, which compares unequal to any expected number.
std::optional<double> realOnDisk(const QString& path, const QString& key)
{
    const auto values = PreferencesStore::decode(fileBytes(path));
    if (!values || !values->count(key))
        return std::nullopt;
    const auto* real = std::get_if<double>(&values->at(key));
    return real ? std::optional<double>(*real) : std::nullopt;
}

// Counts the times a file is replaced: every save renames a finished temporary file onto it.
class ReplacementCounter {
public:
    // The folder must exist before it can be watched. The watch is on the folder, not the file,
    // because a rename puts a new file in place of the old one and the file may not exist yet.
    explicit ReplacementCounter(const QString& path) : name_(QFileInfo(path).fileName().toUtf8())
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Without IN_NONBLOCK the last read in count() would hang once the queue is empty.
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MOVED_TO);
    }
    ~ReplacementCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Drains the events queued since the last call and adds them to count_, so the result is the
    // total since construction, not since the previous call.
    int count()
    {
        // The buffer is read through inotify_event pointers, so it needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return count_;
            // One read can return several events of different lengths, packed one after another.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The folder reports every file renamed into it, so only events carrying the
                // watched name count. An event with len 0 has no name to compare.
                if (event->len > 0 && name_ == event->name)
                    ++count_;
                // The name is padded and len includes the padding: a 16-byte header with a len of
                // 32 moves on by 48 bytes.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    QByteArray name_;
    int fd_ = -1;
    int count_ = 0;
};

} // namespace

TEST(PreferencesStore, AbsentKeysReadAsFalseZeroAndNone)
{
    PreferencesStore store;
    EXPECT_FALSE(store.boolValue("Missing"));
    EXPECT_EQ(store.integerValue("Missing"), 0);
    EXPECT_EQ(store.realValue("Missing"), 0.0);
    EXPECT_FALSE(store.stringValue("Missing").has_value());
    EXPECT_FALSE(store.dataValue("Missing").has_value());
    EXPECT_FALSE(store.object("Missing").has_value());
}

TEST(PreferencesStore, KindsSurviveARoundTripThroughTheFile)
{
    test::VirtualScheduler clock;
    const QString path = freshFile("roundtrip");
    // The explicit length is needed because the first byte is zero; without it the array would end
    // there and be empty. The space after \x10 also keeps the b out of the hex escape.
    const QByteArray bytes("\x00\xff\x10 binary", 10);
    {
        // Nothing flushes or advances the clock in this block: the destructor at its end writes
        // the file.
        PreferencesStore store(path, clock);
        store.setBool("B", true);
        store.setInteger("I", 9007199254740993LL); // above 2^53: must not pass through a double
        store.setInteger("Zero", 0);
        store.setReal("R", 1.0); // a real that looks like an integer stays real
        store.setString("S", QStringLiteral("héllo ✓"));
        // A null string must come back as a stored string, not as an absent key.
        store.setString("Empty", QString());
        store.setData("D", bytes);
    }
    PreferencesStore reread(path, clock);
    ASSERT_TRUE(reread.object("B"));
    EXPECT_TRUE(std::holds_alternative<bool>(*reread.object("B")));
    EXPECT_EQ(std::get<qint64>(*reread.object("I")), 9007199254740993LL);
    EXPECT_TRUE(std::holds_alternative<qint64>(*reread.object("Zero")));
    EXPECT_TRUE(std::holds_alternative<double>(*reread.object("R")));
    EXPECT_EQ(std::get<QString>(*reread.object("S")), QStringLiteral("héllo ✓"));
    EXPECT_TRUE(std::holds_alternative<QString>(*reread.object("Empty")));
    EXPECT_EQ(*reread.dataValue("D"), bytes);
    // Keys are expected in alphabetical order, not in the order they were set.
    EXPECT_EQ(reread.storedKeys(), (QStringList{"B", "D", "Empty", "I", "R", "S", "Zero"}));
}

TEST(PreferencesStore, FileIsPrivateToTheUser)
{
    test::VirtualScheduler clock;
    const QString path = freshFile("mode");
    PreferencesStore store(path, clock);
    store.setBool("X", true);
    ASSERT_TRUE(store.flush());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PreferencesStore, RegisteredDefaultsAreAFallbackLayerNeverWritten)
{
    test::VirtualScheduler clock;
    const QString path = freshFile("defaults");
    PreferencesStore store(path, clock);
    store.registerDefaults({{"HistoryRetentionDays", PreferenceValue(qint64(30))}});
    EXPECT_EQ(store.integerValue("HistoryRetentionDays"), 30);
    store.setInteger("HistoryRetentionDays", 7);
    EXPECT_EQ(store.integerValue("HistoryRetentionDays"), 7);
    store.remove("HistoryRetentionDays");
    EXPECT_EQ(store.integerValue("HistoryRetentionDays"), 30);
    store.setBool("Other", true);
    ASSERT_TRUE(store.flush());
    // This store registers no defaults, so a 30 found here could only have come from the file.
    PreferencesStore reread(path, clock);
    EXPECT_FALSE(reread.object("HistoryRetentionDays").has_value());
}

TEST(PreferencesStore, FallbackReadsRejectOtherKinds)
{
    PreferencesStore store;
    // Each stored value would give a different answer from its fallback if it were converted:
    // false against true, 7 against 30, 1 against System.
    store.setString("HistoryEnabled", "false");
    store.setReal("HistoryRetentionDays", 7.0);
    store.setInteger("AppearanceMode", 1);
    EXPECT_TRUE(store.boolOr("HistoryEnabled", true));          // a string is not a boolean
    EXPECT_EQ(store.integerOr("HistoryRetentionDays", 30), 30); // a real is not an integer
    EXPECT_EQ(store.stringOr("AppearanceMode", "System"), "System");
    EXPECT_TRUE(store.boolOr("Absent", true));
}

TEST(PreferencesStore, CoercingReadsFollowTheStoredValue)
{
    struct Case {
        PreferenceValue stored;
        bool asBool;
        qint64 asInteger;
        double asReal;
    };
    // Conversions need not agree with each other: 2.9 is cut to 2, YES is true but counts as 0,
    // and 12 as text is a number but not true. Raw data reads as false and zero throughout.
    const Case cases[] = {
        {PreferenceValue(true), true, 1, 1.0},
        {PreferenceValue(qint64(0)), false, 0, 0.0},
        {PreferenceValue(qint64(7)), true, 7, 7.0},
        {PreferenceValue(2.9), true, 2, 2.9},
        {PreferenceValue(QStringLiteral("YES")), true, 0, 0.0},
        {PreferenceValue(QStringLiteral("12")), false, 12, 12.0},
        {PreferenceValue(QByteArray("x")), false, 0, 0.0},
    };
    for (const auto& c : cases) {
        PreferencesStore store;
        store.set("K", c.stored);
        EXPECT_EQ(store.boolValue("K"), c.asBool) << c.stored.index();
        EXPECT_EQ(store.integerValue("K"), c.asInteger) << c.stored.index();
        EXPECT_DOUBLE_EQ(store.realValue("K"), c.asReal) << c.stored.index();
    }
}

TEST(PreferencesStore, UnreadableFileIsSetAsideNotOverwritten)
{
    test::VirtualScheduler clock;
    // In turn: broken syntax, a root that is not an object, a value that does not match its kind,
    // a format number the store does not accept, and an empty file.
    const char* const corruptions[] = {"{not json", "[1,2,3]", "{\"format\":1,\"values\":{\"A\":{\"integer\":\"x\"}}}",
                                       "{\"format\":99,\"values\":{}}", ""};
    for (const char* corrupt : corruptions) {
        const QString path = freshFile("corrupt");
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(corrupt);
        }
        PreferencesStore store(path, clock);
        EXPECT_TRUE(store.storedKeys().isEmpty()) << corrupt;
        ASSERT_FALSE(store.setAsidePath().isEmpty()) << corrupt;
        QFile aside(store.setAsidePath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // The set-aside copy must hold the original bytes unchanged, so that nothing the user had
        // is lost.
        EXPECT_EQ(aside.readAll(), QByteArray(corrupt));
        store.setBool("New", true);
        ASSERT_TRUE(store.flush());
        EXPECT_TRUE(PreferencesStore(path, clock).boolValue("New"));
    }
}

// A child process rewrites the file as fast as it can; killed at random moments, it must leave
// a file that reads back as one of the versions it wrote.
TEST(PreferencesStore, WriteKilledAtAnyMomentLeavesAWholeFile)
{
    test::VirtualScheduler clock;
    const QString path = freshFile("killed");
    {
        // Saved when this store is destroyed, so a whole file exists even if the first child is
        // killed before it finishes a write.
        PreferencesStore seed(path, clock);
        seed.setInteger("Counter", 0);
    }
    // The fixed seed repeats the same delays on each run. A delay is 2000 plus 0 to 19999
    // microseconds, so about 2 to 22 ms.
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A large value makes each write long enough to be cut in the middle.
            const QByteArray payload(256 * 1024, 'x');
            // The loop has no exit, so the child never returns into the test framework; only the
            // kill ends it.
            for (qint64 i = 1;; ++i) {
                std::map<QString, PreferenceValue> values{{"Counter", PreferenceValue(i)},
                                                          {"Payload", PreferenceValue(payload)}};
                writeFileAtomically(path, PreferencesStore::encode(values), 0600);
            }
        }
        ::usleep(2000 + random() % 20000); // not a wait: a random instant to kill the child at
        ::kill(child, SIGKILL);
        // Waiting for the child ensures it has ended before the file is read, and leaves no zombie
        // process behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString error;
        const auto decoded = PreferencesStore::decode(f.readAll(), &error);
        ASSERT_TRUE(decoded.has_value()) << "round " << round << ": " << error.toStdString();
        EXPECT_TRUE(decoded->count("Counter"));
    }
    // No temporary files are mistaken for the store, and they never replace it.
    PreferencesStore store(path, clock);
    EXPECT_TRUE(store.setAsidePath().isEmpty());
}

// Five seconds of a slider dragged at 60 changes a second: every read sees the newest value at
// once, while the file is replaced about twice a second, not three hundred times.
TEST(PreferencesStore, ChangesInQuickSuccessionAreWrittenTogether)
{
    test::VirtualScheduler clock;
    const QString path = freshFile("coalesce");
    // Created before the store so that the watch is in place for the first save.
    ReplacementCounter replacements(path);
    ASSERT_TRUE(replacements.ok());
    PreferencesStore store(path, clock);
    const int changes = 300;
    for (int i = 1; i <= changes; ++i) {
        // Runs from 0.505 at i = 1 to exactly 2.0 at i = 300, the value expected on disk at the
        // end.
        const double value = 0.5 + 1.5 * i / changes;
        store.setReal("MicrophoneSensitivity", value);
        EXPECT_EQ(store.realValue("MicrophoneSensitivity"), value);
        clock.advance(1.0 / 60);
    }
    // The last change may still be waiting, so one more full delay makes its save due.
    clock.advance(PreferencesStore::kSaveDelaySeconds);
    ASSERT_TRUE(clock.runUntil([&] { return !store.hasUnsavedChanges(); }));
    EXPECT_EQ(realOnDisk(path, "MicrophoneSensitivity"), 2.0);
    const int writes = replacements.count();
    EXPECT_GE(writes, 1);
    // One save per delay over five seconds, plus one for the tail: a delay of 0.5 s would allow 10
    // + 1 = 11.
    EXPECT_LE(writes, static_cast<int>(5.0 / PreferencesStore::kSaveDelaySeconds) + 1);
}

// A change waits the save delay in memory, no longer; flush and the destructor (quitting) write
// what waits at once.
TEST(PreferencesStore, AChangeReachesTheFileAfterTheDelayOrAtFlush)
{
    test::VirtualScheduler clock;
    const QString path = freshFile("delay");
    {
        PreferencesStore store(path, clock);
        store.setReal("K", 1.0);
        clock.advance(PreferencesStore::kSaveDelaySeconds * 0.9);
        EXPECT_FALSE(QFileInfo::exists(path)) << "written before the delay";
        EXPECT_TRUE(store.hasUnsavedChanges());
        store.setReal("K", 2.0);
        // 0.9 and 0.1 make up one delay counted from the first change, so the second change must
        // not start the wait again.
        clock.advance(PreferencesStore::kSaveDelaySeconds * 0.1);
        ASSERT_TRUE(clock.runUntil([&] { return !store.hasUnsavedChanges(); }));
        EXPECT_EQ(realOnDisk(path, "K"), 2.0) << "the later change went with the first";

        store.setReal("K", 3.0);
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(realOnDisk(path, "K"), 3.0);
        EXPECT_FALSE(store.hasUnsavedChanges());
        store.setReal("K", 4.0);
        // Removing a key that is not stored must not disturb the 4.0 still waiting to be saved.
        store.remove("Absent");
    }
    EXPECT_EQ(realOnDisk(path, "K"), 4.0) << "not written when the store went";
    // A save left scheduled here would run after its store is gone.
    EXPECT_EQ(clock.pendingDelayedCount(), 0);
}

// A save that fails is announced once, with the reason; the values stay readable and the next
// change writes all of them once the file can be written again.
TEST(PreferencesStore, AFailedSaveIsAnnouncedOnceAndRetriedWithTheNextChange)
{
    test::VirtualScheduler clock;
    // A file where the folder should be: no folder can be made there, whoever runs the test.
    const QString base = test::makeTempDir("failing");
    const QString blocker = base + "/Kelto";
    const QString path = blocker + "/preferences.json";
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
    PreferencesStore store(path, clock);
    QStringList announced;
    QObject::connect(&store, &PreferencesStore::saveFailed, [&](const QString& message) { announced << message; });

    store.setBool("A", true);
    clock.advance(PreferencesStore::kSaveDelaySeconds);
    // Waits for the signal, because after a failed save the changes stay unsaved.
    ASSERT_TRUE(clock.runUntil([&] { return !announced.isEmpty(); }));
    ASSERT_EQ(announced.size(), 1);
    EXPECT_TRUE(announced[0].contains(path)) << announced[0].toStdString();
    EXPECT_TRUE(announced[0].startsWith("Kelto could not save your settings")) << announced[0].toStdString();
    EXPECT_TRUE(store.boolValue("A"));
    EXPECT_TRUE(store.hasUnsavedChanges());

    store.setBool("B", true);
    // Only the signal is held back for a repeated failure; the return value still reports it.
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(announced.size(), 1) << "a failure that goes on is announced once";

    ASSERT_TRUE(QFile::remove(blocker));
    store.setBool("C", true);
    clock.advance(PreferencesStore::kSaveDelaySeconds);
    ASSERT_TRUE(clock.runUntil([&] { return !store.hasUnsavedChanges(); }));
    EXPECT_EQ(PreferencesStore(path, clock).storedKeys(), (QStringList{"A", "B", "C"}));

    // Failing again after a success is news again.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    // The successful save made a folder at this path, so it had to be removed before a file could
    // block it again.
    ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
    store.setBool("D", true);
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(announced.size(), 2);
    // D is still unsaved; with the blocker gone, the store can write it on destruction.
    ASSERT_TRUE(QFile::remove(blocker));
}
