/*
 * Pins down how a list of heard and written forms rewrites text and how that list is kept. A
 * CustomWordReplacer built from cleaned rows is applied to plain text, to text with a cursor, and
 * to find which rows were used. The same rows then go through hints, the file form and merging.
 * The store tests put CustomWordsStore on top of a PreferencesStore: stores sharing one see each
 * other's changes, and a new one reads back what an earlier one saved.
 */
#include "QtPrinters.h"
#include "VirtualScheduler.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/CustomWords.h"
#include "text/CustomWordsStore.h"
#include "text/SpeechAutoEditor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// --- the replacement pass --------------------------------------------------------------------

struct ReplaceCase {
    const char* what;
    // An empty heard form makes the row a vocabulary word: its written form is matched in any case
    // and put into its own, as "KELTO" into "Kelto".
    std::vector<std::pair<const char*, const char*>> words; // heard (may be empty), written
    const char* input;
    const char* expected;
    // Whether a second pass over the output changes nothing; not so where one row's written form
    // is another row's heard form.
    bool stable = true;
};

// Tests of the table are named by number, so this text is what tells a failed row apart.
// googletest finds the overload through the namespace of ReplaceCase.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.what; }

QList<CustomWord> listOf(const std::vector<std::pair<const char*, const char*>>& rows)
{
    QList<CustomWord> words;
    // The optional from cleaned() is dereferenced unchecked, so rows listed for this helper need a
    // written form that is not blank.
    for (const auto& [heard, written] : rows)
        words.append(*customwords::cleaned({QString::fromUtf8(heard), QString::fromUtf8(written), 0}));
    return words;
}

class Replacement : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replacement, Applied)
{
    const ReplaceCase& c = GetParam();
    const CustomWordReplacer pass(listOf(c.words));
    const QString once = pass.apply(QString::fromUtf8(c.input));
    EXPECT_EQ(once, QString::fromUtf8(c.expected));
    // The pill shows the pass's output and the paste runs it again: that must change nothing.
    if (c.stable) {
        // Why a row may opt out: with alpha to beta and beta to gamma, "alpha beta" gives "beta
        // gamma", and a second pass would make "gamma gamma" of it.
        EXPECT_EQ(pass.apply(once), once) << "not stable under a second pass";
    }
}

// Overlapping matches compete by length, then by position. In "x a b c" the match "x a" begins
// first with 3 characters, but "a b c" has 5, so the result is "x ABC"; "big apple" and "apple
// pie" both have 9, so the left one is taken. A match already standing inside its row's written
// form is left alone, which keeps "go home" from becoming "go home home" on the second pass.
INSTANTIATE_TEST_SUITE_P(
    Table, Replacement,
    ::testing::Values(
        ReplaceCase{"empty list", {}, "kelto and postgres", "kelto and postgres"},
        ReplaceCase{"empty text", {{"postgres", "PostgreSQL"}}, "", ""},
        ReplaceCase{"vocabulary word takes its written case",
                    {{"", "Kelto"}},
                    "kelto, KELTO and Kelto",
                    "Kelto, Kelto and Kelto"},
        ReplaceCase{"heard ignores case, written keeps its own",
                    {{"postgres", "PostgreSQL"}, {"forward", "onward"}},
                    "Postgres FORWARD",
                    "PostgreSQL onward"},
        ReplaceCase{"never inside a longer word",
                    {{"forward", "onward"}, {"", "Kelto"}},
                    "forwarding forwards keltos unkelto",
                    "forwarding forwards keltos unkelto"},
        ReplaceCase{"an apostrophe keeps a word whole", {{"forward", "onward"}}, "forward's", "forward's"},
        ReplaceCase{"punctuation around words",
                    {{"postgres", "PostgreSQL"}},
                    "(postgres), \"postgres\"; postgres. postgres!?",
                    "(PostgreSQL), \"PostgreSQL\"; PostgreSQL. PostgreSQL!?"},
        ReplaceCase{"heard forms with punctuation of their own",
                    {{"c plus plus", "C++"}, {"node.js", "Node.js"}},
                    "c plus plus and node.js.",
                    "C++ and Node.js."},
        ReplaceCase{"longest match first",
                    {{"new", "New"}, {"new york", "New York"}, {"new york city", "NYC"}},
                    "new york city, new york, new",
                    "NYC, New York, New"},
        ReplaceCase{"overlapping heard forms: the longer wins", {{"x a", "XA"}, {"a b c", "ABC"}}, "x a b c", "x ABC"},
        ReplaceCase{"overlaps of the same length: the leftmost wins",
                    {{"big apple", "Big Apple"}, {"apple pie", "Apple Pie"}},
                    "big apple pie",
                    "Big Apple pie"},
        ReplaceCase{"a phrase across a line break and a run of spaces",
                    {{"my address", "12 Main Street"}},
                    "send it to my\naddress and my   address",
                    "send it to 12 Main Street and 12 Main Street"},
        ReplaceCase{"a written form spanning lines",
                    {{"my address", "12 Main Street\nSpringfield"}},
                    "my address",
                    "12 Main Street\nSpringfield"},
        ReplaceCase{"no chaining of one row into another",
                    {{"alpha", "beta"}, {"beta", "gamma"}},
                    "alpha beta",
                    "beta gamma",
                    false},
        ReplaceCase{"a written form holding its heard form is not grown again",
                    {{"go", "go home"}, {"net", "dot net"}},
                    "go now, net",
                    "go home now, dot net"},
        ReplaceCase{"Cyrillic with case",
                    {{"москва", "Москва"}, {"", "Петербург"}},
                    "из МОСКВА в петербург и москвабад",
                    "из Москва в Петербург и москвабад"},
        ReplaceCase{"Greek final sigma folds like sigma", {{"λογος", "Λόγος"}}, "ΛΟΓΟΣ λογος", "Λόγος Λόγος"},
        ReplaceCase{
            "Devanagari with combining marks", {{"नमस्ते", "नमस्कार"}}, "नमस्ते दोस्त, नमस्तेजी", "नमस्कार दोस्त, नमस्तेजी"},
        ReplaceCase{"Chinese word segmentation", {{"北京", "Beijing"}}, "我爱北京。", "我爱Beijing。"},
        ReplaceCase{"characters beyond the basic plane", {{"𝒳 ray", "X-ray"}}, "an 𝒳 ray", "an X-ray"}));

TEST(ReplacementCursor, FollowsTheTextAndAPhraseAcrossItWaits)
{
    const CustomWordReplacer pass(listOf({{"postgres", "PostgreSQL"}, {"my address", "Home"}}));
    //                 0123456789012345678901234
    const QString text = QStringLiteral("postgres then my address");
    // After the first word: it grows by two.
    auto r = pass.apply(text, 8);
    // Cursor 8 stands right behind "postgres" (0 to 7), and touching the end of a match does not
    // hold it back. "PostgreSQL" has 10 characters, so 8 becomes 10.
    EXPECT_EQ(r.text, QStringLiteral("PostgreSQL then Home"));
    EXPECT_EQ(r.cursor, 10);
    // At the end: it follows both.
    r = pass.apply(text, text.size());
    EXPECT_EQ(r.cursor, r.text.size());
    // Before everything: unmoved.
    EXPECT_EQ(pass.apply(text, 0).cursor, 0);
    // Inside "my address": that phrase waits until the cursor leaves it.
    r = pass.apply(text, 17);
    // "my address" takes up 14 to 23, so 17 lies inside it and the phrase stays. The cursor moves
    // by the two characters gained before it: 17 + 2 = 19.
    EXPECT_EQ(r.text, QStringLiteral("PostgreSQL then my address"));
    EXPECT_EQ(r.cursor, 19);
}

TEST(ReplacementUse, ReportsTheRowsFound)
{
    const CustomWordReplacer pass(listOf({{"alpha", "A"}, {"", "Kelto"}, {"gamma", "G"}}));
    // A vocabulary word already written its way still counts as used.
    const auto r = pass.apply(QStringLiteral("Kelto gamma gamma"), std::nullopt);
    // Positions in the list the pass was built from, without repeats: "gamma" occurs twice but 2
    // is listed once, and 0 is missing because "alpha" does not occur.
    EXPECT_EQ(r.used, (std::vector<int>{1, 2}));
    EXPECT_TRUE(pass.apply(QStringLiteral("nothing here"), std::nullopt).used.empty());
}

// --- hints --------------------------------------------------------------------------------------

TEST(CustomWordHints, MostRecentlyUsedFirstEachOnceWithoutMultiLineForms)
{
    const QList<CustomWord> words{
        {QString(), QStringLiteral("Kelto"), 10},
        {QStringLiteral("postgres"), QStringLiteral("PostgreSQL"), 30},
        {QStringLiteral("postgre sequel"), QStringLiteral("PostgreSQL"), 5},
        {QStringLiteral("my address"), QStringLiteral("12 Main Street\nSpringfield"), 40},
        {QString(), QStringLiteral("Anna  Karenina"), 20},
        {QString(), QStringLiteral("Zed"), 20}, // same time as Anna: list order
    };
    // The address (40) is left out for its line break. PostgreSQL comes at 30 and its second row
    // at 5 adds nothing; Anna and Zed share 20, and Kelto has 10. The double space in "Anna
    // Karenina" shrinks to one.
    EXPECT_EQ(customwords::hintWords(words), (QStringList{"PostgreSQL", "Anna Karenina", "Zed", "Kelto"}));
    EXPECT_TRUE(customwords::hintWords({}).isEmpty());
}

// --- file form ------------------------------------------------------------------------------------

TEST(CustomWordFile, ExportThenImportGivesTheSameList)
{
    // The file form holds no times: importText stamps the rows with its second argument, so 7 here
    // has to match the 7 passed below. The path row has backslashes before n and t as well as a
    // real tab, so escaping that confused them would not give the same text back.
    const QList<CustomWord> words{
        {QString(), QStringLiteral("Kelto"), 7},
        {QStringLiteral("postgres"), QStringLiteral("PostgreSQL"), 7},
        {QStringLiteral("my address"), QStringLiteral("12 Main Street\nSpringfield"), 7},
        {QStringLiteral("path"), QStringLiteral("C:\\new\\table\ttab"), 7},
        {QStringLiteral("москва"), QStringLiteral("Москва"), 7},
        {QStringLiteral("ce"), QStringLiteral("ç"), 7},
    };
    const QByteArray file = customwords::exportText(words);
    EXPECT_TRUE(file.startsWith("Kelto\npostgres\tPostgreSQL\n")) << file.constData();
    // The address has a line break in its written form, so the counts agree only if that break is
    // escaped.
    EXPECT_EQ(file.count('\n'), words.size()) << "one line a row";
    const CustomWordImport back = customwords::importText(file, 7);
    EXPECT_TRUE(back.problems.isEmpty());
    EXPECT_EQ(back.words, words);
}

TEST(CustomWordFile, MalformedLinesAreReportedByNumberAndTheRestIsTaken)
{
    // The first three bytes are a UTF-8 byte order mark, which must not end up in the first heard
    // form, just as the "\r" must not end up in "Kelto".
    const QByteArray file = "\xEF\xBB\xBF"
                            "kelto\tKelto\r\n"
                            "\n"                      // blank: skipped silently
                            "a\tb\tc\n"               // line 3
                            "nothing\t  \n"           // line 4
                            "bad \xFF\xFE bytes\tX\n" // line 5
                            "  postgres  \t PostgreSQL \n"
                            "KELTO\tKelto!\n" // line 7: repeats line 1
                            "Zed";            // no final line break
    const CustomWordImport imported = customwords::importText(file, 1);
    EXPECT_EQ(imported.problems,
              (QList<CustomWordImportProblem>{
                  {3, "more than one tab"},
                  {4, "no written form"},
                  {5, "not UTF-8 text"},
                  {7, "same heard form as line 1; this line is used"},
              }));
    QStringList written;
    for (const CustomWord& w : imported.words)
        written.append(w.heard + "→" + w.written);
    EXPECT_EQ(written, (QStringList{"kelto→Kelto", "postgres→PostgreSQL", "KELTO→Kelto!", "→Zed"}));
}

TEST(CustomWordFile, MergingKeepsExistingRowsAndReplacesTheSameHeardForm)
{
    QList<CustomWord> list{{QStringLiteral("postgres"), QStringLiteral("Postgres"), 1},
                           {QString(), QStringLiteral("Kelto"), 1}};
    // Heard forms are compared without regard to case, so "POSTGRES" replaces row 0 where it
    // stands; "forward" matches nothing and goes to the end.
    customwords::merge(list,
                       {{QStringLiteral("POSTGRES"), QStringLiteral("PostgreSQL"), 2},
                        {QStringLiteral("forward"), QStringLiteral("onward"), 2}});
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].written, QStringLiteral("PostgreSQL"));
    EXPECT_EQ(list[1].written, QStringLiteral("Kelto"));
    EXPECT_EQ(list[2].written, QStringLiteral("onward"));
}

// --- the stored list ----------------------------------------------------------------------------

class CustomWordsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("preferences.json")); }

    VirtualScheduler scheduler;
    QTemporaryDir dir;
};

TEST_F(CustomWordsStoreTest, ListSurvivesARestartAndReachesOtherInstances)
{
    {
        // The block ends the first stores before the file is opened again. The clock is not moved
        // in this test, so the list has to be in the file by the time prefs is destroyed.
        PreferencesStore prefs(path(), scheduler);
        CustomWordsStore settings(prefs, scheduler);
        CustomWordsStore controller(prefs, scheduler);
        QSignalSpy changed(&controller, &CustomWordsStore::changed);
        // Rows are cleaned on the way in: " postgres " loses its spaces, and a heard form that
        // equals the written one becomes empty, which makes Kelto a vocabulary word.
        settings.setWords({{QStringLiteral(" postgres "), QStringLiteral("PostgreSQL"), 1},
                           {QString(), QStringLiteral("   "), 1}, // no written form: dropped
                           {QStringLiteral("Kelto"), QStringLiteral("Kelto"), 1}});
        // One signal for the whole list, not one for each row, and it reaches the other store.
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(controller.replacer()->apply(QStringLiteral("postgres kelto")), QStringLiteral("PostgreSQL Kelto"));
    }
    PreferencesStore reopened(path(), scheduler);
    CustomWordsStore store(reopened, scheduler);
    ASSERT_EQ(store.words().size(), 2);
    EXPECT_EQ(store.words()[0], (CustomWord{"postgres", "PostgreSQL", 1}));
    EXPECT_EQ(store.words()[1], (CustomWord{"", "Kelto", 1}));
}

TEST_F(CustomWordsStoreTest, UnreadableStoredListIsSetAsideNotDropped)
{
    PreferencesStore prefs(path(), scheduler);
    prefs.setData(prefkey::CustomWordsV1, QByteArray("[{\"heard\": 3}]"));
    // The plain backup key is already taken, so the bad list goes under "_2" and "older" is not
    // overwritten. The next unreadable value then moves on to "_3".
    prefs.setData(CustomWordsStore::unreadableBackupKey, QByteArray("older"));
    prefs.setString(QStringLiteral("Other"), QStringLiteral("kept"));
    CustomWordsStore store(prefs, scheduler);
    EXPECT_TRUE(store.words().isEmpty());
    EXPECT_FALSE(prefs.hasStoredValue(prefkey::CustomWordsV1));
    EXPECT_EQ(prefs.dataValue(CustomWordsStore::unreadableBackupKey + "_2"), QByteArray("[{\"heard\": 3}]"));
    EXPECT_EQ(prefs.dataValue(CustomWordsStore::unreadableBackupKey), QByteArray("older"));
    // A string where data belongs is unreadable too.
    prefs.setString(prefkey::CustomWordsV1, QStringLiteral("[]"));
    CustomWordsStore again(prefs, scheduler);
    EXPECT_TRUE(prefs.hasStoredValue(CustomWordsStore::unreadableBackupKey + "_3"));
}

TEST_F(CustomWordsStoreTest, FinishedTextMarksTheRowsUsedMostRecentFirst)
{
    PreferencesStore prefs;
    CustomWordsStore store(prefs, scheduler);
    store.setWords(
        {{QString(), QStringLiteral("Kelto"), 100}, {QStringLiteral("postgres"), QStringLiteral("PostgreSQL"), 50}});
    EXPECT_EQ(store.hintWords(), (QStringList{"Kelto", "PostgreSQL"}));
    scheduler.advance(60);
    EXPECT_EQ(store.applyToFinishedText(QStringLiteral("use postgres")), QStringLiteral("use PostgreSQL"));
    EXPECT_EQ(store.hintWords(), (QStringList{"PostgreSQL", "Kelto"}));
    // The rows keep their places in words(), so postgres is still at 1. What changes is lastUsed,
    // set to the present time, and hintWords() takes its order from that.
    EXPECT_DOUBLE_EQ(store.words()[1].lastUsed, store.now());
    // And that order is stored.
    CustomWordsStore other(prefs, scheduler);
    EXPECT_EQ(other.hintWords(), (QStringList{"PostgreSQL", "Kelto"}));
}

TEST_F(CustomWordsStoreTest, ReplacementsRunAfterTheAutoEditorAndBeforeTheSpellCheck)
{
    // The auto-editor spells "json" as "JSON"; the user's row for "JSON" then sees it. Capitalising
    // "forward" at the start does not hide it from a case-insensitive heard form.
    const CustomWordReplacer pass(listOf({{"json", "JSON5"}, {"forward", "onward"}}));
    // The pass gets "Forward" and "JSON" from the polish. It writes "onward" in the row's own
    // lower case, even at the start of the text.
    const QString polished = SpeechAutoEditor::polishTranscript(QStringLiteral("forward the json"), {});
    EXPECT_EQ(pass.apply(polished), QStringLiteral("onward the JSON5"));
}

} // namespace
} // namespace kelto::test
