/*
 * Exercises DictationHistoryManager and the JSON form of DictationHistoryItem against an in-memory
 * setup: a clock that stands where a test puts it and a PreferencesStore filled by hand. A test
 * usually plants raw values under the storage keys, constructs a manager, which loads, migrates
 * and prunes at once, and then compares the manager's list with what was written back. Because
 * loading happens in the constructor, stored values have to be in place before the manager exists.
 * Several tests build a second manager on the same store to see what the first one left behind.
 */
#include "VirtualScheduler.h"

#include "history/DictationHistoryManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace kelto::test {
namespace {

// Calendar rules are checked in a zone with daylight-saving changes.
const bool kBerlinTime = [] {
    // Local-time conversions depend on the process time zone, so TZ is replaced during static
    // initialisation, before a test runs. tzset() makes the C library take up the new value.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();

// The texts carry no offset, so they are read as local time, which is Berlin time here:
// "2026-06-15T12:00:00" is 10:00 UTC.
QDateTime berlin(const QString& text) { return QDateTime::fromString(text, Qt::ISODate).toLocalTime(); }
// Parsing yields a local time, so just its date and clock reading are taken and labelled UTC.
// Converting instead would shift the value by one or two hours.
QDateTime utc(const QString& text)
{
    const QDateTime d = QDateTime::fromString(text, Qt::ISODate);
    return kelto::test::utcDateTime(d.date(), d.time());
}

// Builds an item directly instead of through addEntry(), which stamps entries with the clock's
// time. This way an entry can have any age. The id is random, so compare texts, not whole items.
DictationHistoryItem itemAt(const QString& text, const QDateTime& when)
{
    return {QUuid::createUuid(), text, DictationHistoryItem::timestampFor(when),
            DictationHistoryManager::wordCount(text)};
}

// GoogleTest creates a new fixture object for each test, so neither stored values nor clock
// changes carry over.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kBerlinTime);
        // Noon in mid-June keeps the default 30-day window, back to 16 May, clear of both clock
        // changes.
        clock.setWallClock(berlin(QStringLiteral("2026-06-15T12:00:00")));
        // Defaults are what a lookup yields when nothing is stored. They are kept apart from
        // stored values, so store.remove() brings them back.
        store.registerDefaults({
            {prefkey::HistoryEnabled, PreferenceValue(true)},
            {prefkey::HistoryIncognitoMode, PreferenceValue(false)},
            {prefkey::HistoryRetentionDays, PreferenceValue(qint64(30))},
        });
    }
    // Writes straight to the store, behind the back of any existing manager. Call it before
    // constructing the manager that should load the items.
    void storeItems(const QString& key, const QList<DictationHistoryItem>& items)
    {
        store.setData(key, DictationHistoryItem::encode(items));
    }
    // Keeps the manager's order, newest first, so expected lists read from the latest entry
    // backwards.
    QStringList texts(const DictationHistoryManager& history)
    {
        QStringList t;
        for (const auto& item : history.items())
            t << item.text;
        return t;
    }
    // Reads the store and not a manager, to prove that a change was saved. A value that fails to
    // decode gives an empty list, the same as an empty history.
    QStringList storedTexts()
    {
        const auto decoded =
            DictationHistoryItem::decode(store.dataValue(DictationHistoryManager::storageKey).value_or(""));
        QStringList t;
        for (const auto& item : decoded.value_or(QList<DictationHistoryItem>{}))
            t << item.text;
        return t;
    }

    VirtualScheduler clock;
    PreferencesStore store;
};

TEST_F(HistoryTest, StoredFormatIsCompactWithExactlyFourMembers)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // The fraction .125 is an exact binary value, so the timestamp survives the round trip without
    // rounding and the items can be compared for equality.
    const DictationHistoryItem item{id, QStringLiteral("Hello \"world\""), 123456789.125, 2};
    const QByteArray json = DictationHistoryItem::encode({item});

    // The sample text itself has no colon or comma followed by a space, so a match could come only
    // from formatting between members.
    EXPECT_FALSE(json.contains(": ") || json.contains(", ") || json.contains('\n')) << json.constData();
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject object = array.first().toObject();
    QStringList keys = object.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"id", "text", "timestamp", "wordCount"}));
    // The id was parsed from lower case with braces; the stored form is upper case without them.
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_DOUBLE_EQ(object.value("timestamp").toDouble(), 123456789.125);
    // Checked in the raw bytes because a parsed number would no longer show whether it was written
    // as 2 or 2.0.
    EXPECT_TRUE(json.contains("\"wordCount\":2"));

    const auto decoded = DictationHistoryItem::decode(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first(), item);
}

TEST_F(HistoryTest, TimestampCountsSecondsSince2001Utc)
{
    EXPECT_DOUBLE_EQ(DictationHistoryItem::timestampFor(utc("2001-01-01T00:00:00")), 0.0);
    // One day is 86400 s, plus 1.5 s gives 86401.5, so milliseconds survive as a fraction.
    EXPECT_DOUBLE_EQ(DictationHistoryItem::timestampFor(utc("2001-01-02T00:00:01.500")), 86401.5);
    const DictationHistoryItem item{QUuid::createUuid(), "x", 86401.5, 1};
    EXPECT_EQ(item.date(), utc("2001-01-02T00:00:01.500"));
}

TEST_F(HistoryTest, DecodingRequiresEveryMemberWithItsType)
{
    const QString good = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","timestamp":1.5,"wordCount":1})";
    EXPECT_TRUE(DictationHistoryItem::decode(("[" + good + "]").toUtf8()));
    // An empty array decodes successfully to an empty list, which keeps "no entries" distinct from
    // "unreadable".
    EXPECT_TRUE(DictationHistoryItem::decode("[]"));
    // Lower-case identifiers are still identifiers.
    EXPECT_TRUE(DictationHistoryItem::decode(QString("[" + good + "]").replace("0F8FAD5B", "0f8fad5b").toUtf8()));

    // The first four lack one member each, in the order id, text, timestamp, wordCount. The next
    // four have a member of the wrong kind, among them a fractional word count, and the last is no
    // object at all.
    const char* bad[] = {
        R"({"text":"a","timestamp":1.5,"wordCount":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":1.5,"wordCount":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","wordCount":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","timestamp":1.5})",
        R"({"id":"not-a-uuid","text":"a","timestamp":1.5,"wordCount":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":7,"timestamp":1.5,"wordCount":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","timestamp":"1.5","wordCount":1})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","timestamp":1.5,"wordCount":1.5})",
        R"("just a string")",
    };
    // Wrapping the element in an array leaves the element as the sole reason for failure. One bad
    // element makes the whole decode fail; it is not skipped.
    for (const char* element : bad)
        EXPECT_FALSE(DictationHistoryItem::decode(QByteArray("[") + element + "]")) << element;
    // The outermost value must be an array, and the text must be complete JSON.
    EXPECT_FALSE(DictationHistoryItem::decode(R"({"id":"x"})"));
    EXPECT_FALSE(DictationHistoryItem::decode("[{"));
}

TEST_F(HistoryTest, RepeatOfTheNewestEntryIsStoredOnce)
{
    DictationHistoryManager history(store, clock);
    history.addEntry("same text");
    // Trimming comes before the comparison, so surrounding blanks do not make a new entry.
    history.addEntry("  same text\n");
    EXPECT_EQ(texts(history), QStringList{"same text"});

    history.addEntry("other");
    // Only the newest entry is compared. With "other" in between, the same text is recorded again.
    history.addEntry("same text");
    EXPECT_EQ(texts(history), (QStringList{"same text", "other", "same text"}));

    // Canonically equal spellings count as the same text.
    history.addEntry(QString::fromUtf8("caf\u00e9"));
    // The first spelling uses one composed character, this one an e followed by a combining
    // accent. Three entries plus one make the 4 expected below.
    history.addEntry(QString::fromUtf8("cafe\u0301"));
    EXPECT_EQ(history.items().size(), 4);
    EXPECT_EQ(storedTexts(), texts(history));
}

TEST_F(HistoryTest, TextIsTrimmedAndWordsCounted)
{
    DictationHistoryManager history(store, clock);
    // Nothing is left after trimming, so no entry is made.
    history.addEntry(" \n\t ");
    EXPECT_TRUE(history.items().isEmpty());

    history.addEntry("  two  words \n");
    ASSERT_EQ(history.items().size(), 1);
    // Trimming touches the ends only: the double space inside stays, yet counts as a single
    // separator between two words.
    EXPECT_EQ(history.items().first().text, QStringLiteral("two  words"));
    EXPECT_EQ(history.items().first().wordCount, 2);
    // The clock has not moved since the entry was added, so the times must match exactly.
    EXPECT_EQ(history.items().first().date(), clock.now());

    // Line break, tab and em space all separate words.
    EXPECT_EQ(DictationHistoryManager::wordCount("one\ntwo\tthree\u2003four"), 4);
}

TEST_F(HistoryTest, SwitchesStopNewEntries)
{
    DictationHistoryManager history(store, clock);
    history.addEntry("kept");

    // The manager already exists, so this shows that the switch is consulted at each addEntry()
    // and not just at construction.
    store.setBool(prefkey::HistoryEnabled, false);
    history.addEntry("not recorded");
    EXPECT_EQ(texts(history), QStringList{"kept"});

    // Only a boolean false disables; without a stored value the registered true holds.
    store.setString(prefkey::HistoryEnabled, "false");
    history.addEntry("recorded with a non-boolean switch");
    store.remove(prefkey::HistoryEnabled);
    history.addEntry("recorded again");
    EXPECT_EQ(texts(history), (QStringList{"recorded again", "recorded with a non-boolean switch", "kept"}));

    // The enabled switch is back at its default of true here, so incognito mode alone has to block
    // the entry.
    store.setBool(prefkey::HistoryIncognitoMode, true);
    history.addEntry("secret");
    EXPECT_EQ(history.items().size(), 3);
}

TEST_F(HistoryTest, IncognitoStillPrunesOldEntriesAtLoad)
{
    // With the default of 30 days, the entry from yesterday stays and the one from 40 days ago
    // expires.
    storeItems(DictationHistoryManager::storageKey,
               {itemAt("recent", clock.now().addDays(-1)), itemAt("old", clock.now().addDays(-40))});
    store.setBool(prefkey::HistoryIncognitoMode, true);
    DictationHistoryManager history(store, clock);
    EXPECT_EQ(texts(history), QStringList{"recent"});
    // Incognito mode blocks new entries but not the write that takes expired ones out of the
    // store.
    EXPECT_EQ(storedTexts(), QStringList{"recent"});
}

TEST_F(HistoryTest, RetentionByDays)
{
    const QDateTime now = clock.now();
    // Around a 7-day limit of 604800 s, the first entry is 601200 s old and the second 604801 s,
    // one second too old.
    const QList<DictationHistoryItem> items = {
        itemAt("6 days 23 hours", now.addSecs(-(6 * 86400 + 23 * 3600))),
        itemAt("7 days 1 second", now.addSecs(-(7 * 86400 + 1))),
        itemAt("a year", now.addDays(-365)),
    };
    // Zero and negative values switch expiry off. The last two cases would drop the "7 days 1
    // second" entry if their 7 were accepted; keeping it while losing the year-old one shows the
    // fallback.
    struct Case {
        PreferenceValue retention;
        QStringList kept;
    } cases[] = {
        {qint64(0), {"6 days 23 hours", "7 days 1 second", "a year"}},
        {qint64(-5), {"6 days 23 hours", "7 days 1 second", "a year"}},
        {qint64(7), {"6 days 23 hours"}},
        {qint64(400), {"6 days 23 hours", "7 days 1 second", "a year"}},
        // Not an integer: 30 days.
        {QString("7"), {"6 days 23 hours", "7 days 1 second"}},
        {7.0, {"6 days 23 hours", "7 days 1 second"}},
    };
    for (const auto& c : cases) {
        store.set(prefkey::HistoryRetentionDays, c.retention);
        DictationHistoryManager history(store, clock);
        // Replaces whatever the constructor loaded, so a case does not depend on what the previous
        // one saved.
        history.setItems(items);
        history.pruneExpiredEntries();
        EXPECT_EQ(texts(history), c.kept) << c.retention.index();
    }
}

TEST_F(HistoryTest, RetentionCountsCalendarDaysAcrossDaylightSaving)
{
    store.setInteger(prefkey::HistoryRetentionDays, 7);
    // The cutoff is the same wall-clock time seven dates earlier. In spring that is 26 March 12:00
    // CET, or 11:00 UTC: an entry at 10:30 UTC is 167.5 h old and still expires. In autumn it is
    // 21 October 12:00 CEST, or 10:00 UTC: an entry 168.5 h old stays.
    struct Case {
        const char* now;      // local time
        const char* entryUtc; // entry time
        bool kept;
    } cases[] = {
        // Spring: clocks went forward on 29 March; 7 calendar days are 167 hours.
        {"2026-04-02T12:00:00", "2026-03-26T10:30:00", false}, // 11:30 CET, within 168 h
        {"2026-04-02T12:00:00", "2026-03-26T11:00:00", true},  // 12:00 CET, exactly at the cutoff
        // Autumn: clocks went back on 25 October; 7 calendar days are 169 hours.
        {"2026-10-28T12:00:00", "2026-10-21T10:30:00", true}, // 12:30 CEST, beyond 168 h
        {"2026-10-28T12:00:00", "2026-10-21T09:59:59", false},
    };
    for (const auto& c : cases) {
        // Must come before pruning, since the cutoff is counted back from this clock.
        clock.setWallClock(berlin(c.now));
        DictationHistoryManager history(store, clock);
        history.setItems({itemAt("entry", utc(c.entryUtc))});
        history.pruneExpiredEntries();
        EXPECT_EQ(history.items().size(), c.kept ? 1 : 0) << c.now << " " << c.entryUtc;
    }
}

TEST_F(HistoryTest, KeepsTheNewest300)
{
    DictationHistoryManager history(store, clock);
    // The numbers keep neighbouring texts different, so none is dropped as a repeat. Entry 301
    // pushes out "entry 1", the oldest.
    for (int i = 1; i <= 301; ++i)
        history.addEntry(QStringLiteral("entry %1").arg(i));
    ASSERT_EQ(history.items().size(), 300);
    EXPECT_EQ(history.items().first().text, QStringLiteral("entry 301"));
    EXPECT_EQ(history.items().last().text, QStringLiteral("entry 2"));
    EXPECT_EQ(storedTexts().size(), 300);
}

TEST_F(HistoryTest, LegacyHistoryIsImportedOnce)
{
    storeItems(DictationHistoryManager::legacyStorageKey, {itemAt("legacy", clock.now().addDays(-2))});
    DictationHistoryManager history(store, clock);
    EXPECT_EQ(texts(history), QStringList{"legacy"});
    EXPECT_EQ(storedTexts(), QStringList{"legacy"});
    // The import moves the data: it is saved under the current key and the legacy key is removed.
    EXPECT_FALSE(store.hasStoredValue(DictationHistoryManager::legacyStorageKey));

    // The current key wins over a legacy value.
    storeItems(DictationHistoryManager::legacyStorageKey, {itemAt("stale legacy", clock.now())});
    // The stale item is dated later than the imported one, so the key decides here, not the age.
    DictationHistoryManager again(store, clock);
    EXPECT_EQ(texts(again), QStringList{"legacy"});
}

TEST_F(HistoryTest, ClearAllRemovesEveryKey)
{
    store.setData(DictationHistoryManager::obsoleteEncryptedStorageKey, "opaque");
    // An unreadable current value makes the constructor store a backup copy, which gives
    // clearAll() one more key to remove.
    store.setData(DictationHistoryManager::storageKey, "not json");
    DictationHistoryManager history(store, clock);
    history.addEntry("something");
    // Planted after addEntry(), because a save may remove the legacy key and clearAll() is what
    // has to do it here.
    storeItems(DictationHistoryManager::legacyStorageKey, {});
    history.clearAll();
    EXPECT_TRUE(history.items().isEmpty());
    // Walks the names really present in the store, so numbered backup copies with this prefix
    // would be noticed too.
    for (const QString& key : store.storedKeys())
        EXPECT_FALSE(key.startsWith("DictationHistoryItems")) << key.toStdString();
}

TEST_F(HistoryTest, UnreadableHistoryIsKeptAside)
{
    // Well-formed JSON, but timestamp and wordCount are absent, so decoding fails as a whole.
    const QByteArray corrupt = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"lost?"}])";
    store.setData(DictationHistoryManager::storageKey, corrupt);
    {
        DictationHistoryManager history(store, clock);
        EXPECT_TRUE(history.items().isEmpty());
        // This save overwrites the storage key; without the copy made at load the old bytes would
        // be lost.
        history.addEntry("new");
    }
    EXPECT_EQ(store.dataValue(DictationHistoryManager::unreadableBackupKey), corrupt);
    EXPECT_EQ(storedTexts(), QStringList{"new"});

    // A second unreadable value does not replace the first copy; a value of the wrong kind too.
    store.setString(DictationHistoryManager::storageKey, "garbage");
    DictationHistoryManager again(store, clock);
    EXPECT_EQ(store.dataValue(DictationHistoryManager::unreadableBackupKey), corrupt);
    // The first backup name is taken, so the copy goes to the next one, "_2". It remains a string,
    // as it was stored.
    EXPECT_EQ(store.stringValue(DictationHistoryManager::unreadableBackupKey + "_2"), QStringLiteral("garbage"));
}

TEST_F(HistoryTest, UnreadableCurrentFallsBackToLegacyAndKeepsBoth)
{
    store.setData(DictationHistoryManager::storageKey, "{broken");
    storeItems(DictationHistoryManager::legacyStorageKey, {itemAt("legacy", clock.now())});
    DictationHistoryManager history(store, clock);
    // A current value that cannot be read counts as absent for loading, so the legacy items are
    // used, but it is still backed up.
    EXPECT_EQ(texts(history), QStringList{"legacy"});
    EXPECT_EQ(store.dataValue(DictationHistoryManager::unreadableBackupKey), QByteArray("{broken"));

    // An unreadable legacy value is not deleted by the save either.
    store.remove(DictationHistoryManager::storageKey);
    // With the current key gone, loading reaches the legacy value. "{broken" already occupies the
    // first backup name, so this one ends up under "_2".
    store.setData(DictationHistoryManager::legacyStorageKey, "also broken");
    DictationHistoryManager third(store, clock);
    EXPECT_TRUE(third.items().isEmpty());
    EXPECT_EQ(store.dataValue(DictationHistoryManager::unreadableBackupKey + "_2"), QByteArray("also broken"));
}

} // namespace
} // namespace kelto::test
