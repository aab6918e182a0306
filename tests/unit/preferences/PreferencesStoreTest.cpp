#include "TestEnvironment.h"
#include "support/AtomicFile.h"
#include "support/PreferencesStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelto;

namespace {

QString freshFile(const QString& name)
{
    return test::makeTempDir(name) + QStringLiteral("/prefs/preferences.json");
}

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
    const QString path = freshFile("roundtrip");
    const QByteArray bytes("\x00\xff\x10 binary", 10);
    {
        PreferencesStore store(path);
        store.setBool("B", true);
        store.setInteger("I", 9007199254740993LL); // above 2^53: must not pass through a double
        store.setInteger("Zero", 0);
        store.setReal("R", 1.0);                   // a real that looks like an integer stays real
        store.setString("S", QStringLiteral("héllo ✓"));
        store.setString("Empty", QString());
        store.setData("D", bytes);
    }
    PreferencesStore reread(path);
    ASSERT_TRUE(reread.object("B"));
    EXPECT_TRUE(std::holds_alternative<bool>(*reread.object("B")));
    EXPECT_EQ(std::get<qint64>(*reread.object("I")), 9007199254740993LL);
    EXPECT_TRUE(std::holds_alternative<qint64>(*reread.object("Zero")));
    EXPECT_TRUE(std::holds_alternative<double>(*reread.object("R")));
    EXPECT_EQ(std::get<QString>(*reread.object("S")), QStringLiteral("héllo ✓"));
    EXPECT_TRUE(std::holds_alternative<QString>(*reread.object("Empty")));
    EXPECT_EQ(*reread.dataValue("D"), bytes);
    EXPECT_EQ(reread.storedKeys(), (QStringList{"B", "D", "Empty", "I", "R", "S", "Zero"}));
}

TEST(PreferencesStore, FileIsPrivateToTheUser)
{
    const QString path = freshFile("mode");
    PreferencesStore store(path);
    store.setBool("X", true);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PreferencesStore, RegisteredDefaultsAreAFallbackLayerNeverWritten)
{
    const QString path = freshFile("defaults");
    PreferencesStore store(path);
    store.registerDefaults({{"HistoryRetentionDays", PreferenceValue(qint64(30))}});
    EXPECT_EQ(store.integerValue("HistoryRetentionDays"), 30);
    store.setInteger("HistoryRetentionDays", 7);
    EXPECT_EQ(store.integerValue("HistoryRetentionDays"), 7);
    store.remove("HistoryRetentionDays");
    EXPECT_EQ(store.integerValue("HistoryRetentionDays"), 30);
    store.setBool("Other", true);
    PreferencesStore reread(path);
    EXPECT_FALSE(reread.object("HistoryRetentionDays").has_value());
}

TEST(PreferencesStore, FallbackReadsRejectOtherKinds)
{
    PreferencesStore store;
    store.setString("HistoryEnabled", "false");
    store.setReal("HistoryRetentionDays", 7.0);
    store.setInteger("AppearanceMode", 1);
    EXPECT_TRUE(store.boolOr("HistoryEnabled", true));         // a string is not a boolean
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
        PreferencesStore store(path);
        EXPECT_TRUE(store.storedKeys().isEmpty()) << corrupt;
        ASSERT_FALSE(store.setAsidePath().isEmpty()) << corrupt;
        QFile aside(store.setAsidePath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), QByteArray(corrupt));
        store.setBool("New", true);
        EXPECT_TRUE(PreferencesStore(path).boolValue("New"));
    }
}

// A child process rewrites the file as fast as it can; killed at random moments, it must leave
// a file that reads back as one of the versions it wrote.
TEST(PreferencesStore, WriteKilledAtAnyMomentLeavesAWholeFile)
{
    const QString path = freshFile("killed");
    {
        PreferencesStore seed(path);
        seed.setInteger("Counter", 0);
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A large value makes each write long enough to be cut in the middle.
            const QByteArray payload(256 * 1024, 'x');
            for (qint64 i = 1;; ++i) {
                std::map<QString, PreferenceValue> values{{"Counter", PreferenceValue(i)},
                                                          {"Payload", PreferenceValue(payload)}};
                writeFileAtomically(path, PreferencesStore::encode(values), 0600);
            }
        }
        ::usleep(2000 + random() % 20000); // not a wait: a random instant to kill the child at
        ::kill(child, SIGKILL);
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
    PreferencesStore store(path);
    EXPECT_TRUE(store.setAsidePath().isEmpty());
}
