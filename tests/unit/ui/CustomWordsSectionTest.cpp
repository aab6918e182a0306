// The word list on the Auto-Editing tab: add, edit in place, search, remove, import with its
// report, export, and the mark of rows the system recogniser cannot write.
#include "VirtualScheduler.h"

#include "platform/SpeechVocabulary.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "ui/AutoEditSettingsPage.h"
#include "ui/CustomWordsSection.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Drives the word list through the widgets of a real settings page, with a fake recogniser
// vocabulary behind it. add() fills the fields and clicks the button, rows() reads what the table
// shows, and stored() decodes what the preferences hold, so display and storage are checked
// separately. The vocabulary decides which rows carry the "not known" mark and records what it was
// asked.
class FakeVocabulary : public SpeechVocabulary {
public:
    // Kept in lower case, because unknownWords() lowers each word before it looks here.
    QStringList known{"forward", "go", "my", "address"};
    // Mutable because unknownWords() is const; one entry per call, so last() is the latest
    // question.
    mutable QList<QStringList> asked;
    QStringList unknownWords(const QStringList& words) const override
    {
        asked.append(words);
        QStringList unknown;
        for (const QString& w : words)
            if (!known.contains(w.toLower()))
                unknown.append(w);
        return unknown;
    }
};

class CustomWordsSectionTest : public ::testing::Test {
protected:
    // One string per visible row: heard, written and mark, joined by bars. A word without a heard
    // form starts with a bar, as in "|Kelto|not known to System Speech".
    QStringList rows() const
    {
        QStringList out;
        QTableWidget* t = section().table();
        for (int r = 0; r < t->rowCount(); ++r) {
            // A search hides rows instead of removing them, so rowCount() alone would still count
            // them.
            if (t->isRowHidden(r))
                continue;
            out.append(t->item(r, 0)->text() + "|" + t->item(r, 1)->text() + "|" + t->item(r, 2)->text());
        }
        return out;
    }
    CustomWordsSection& section() const { return *page.customWordsSection(); }
    void add(const QString& heard, const QString& written)
    {
        section().heardField()->setText(heard);
        section().writtenField()->setText(written);
        // click() does nothing on a disabled button, so the text set above must already have
        // enabled it.
        section().addButton()->click();
    }
    QList<CustomWord> stored() const
    {
        const auto data = prefs.dataValue(prefkey::CustomWordsV1);
        // Missing and undecodable data both come back as an empty list.
        return data ? customwords::decode(*data).value_or(QList<CustomWord>{}) : QList<CustomWord>{};
    }

    VirtualScheduler scheduler;
    PreferencesStore prefs;
    FakeVocabulary vocabulary;
    // Declared last: it takes the three members above, so it is built after them and destroyed
    // before them.
    AutoEditSettingsPage page{prefs, scheduler, &vocabulary};
};

TEST_F(CustomWordsSectionTest, AddEditSearchAndRemoveStoreTheList)
{
    EXPECT_FALSE(section().addButton()->isEnabled()) << "nothing to add without a written form";
    add("", "Kelto");
    add("forward", "onward");
    add("  postgres ", "PostgreSQL");
    // The heard form is what gets checked: "onward" is not in the known list, yet its row has no
    // mark because "forward" is. With no heard form, the written "Kelto" is checked. The spaces
    // around "postgres" are gone.
    EXPECT_EQ(rows(),
              (QStringList{"|Kelto|not known to System Speech", "forward|onward|",
                           "postgres|PostgreSQL|not known to System Speech"}));
    EXPECT_TRUE(section().heardField()->text().isEmpty());
    EXPECT_EQ(stored().size(), 3);
    // The same heard form again replaces that row.
    add("FORWARD", "ahead");
    EXPECT_EQ(stored().size(), 3);
    // The match ignores case and the row keeps its place, index 1 of 3; its heard form becomes
    // "FORWARD", as the rows after the removal show.
    EXPECT_EQ(stored()[1].written, QStringLiteral("ahead"));

    // An edit in place is stored; an emptied written form is not taken.
    section().table()->item(2, CustomWordsSection::kWrittenColumn)->setText("Postgres");
    EXPECT_EQ(stored()[2].written, QStringLiteral("Postgres"));
    // Blank counts as empty: the stored word stays, and the cell goes back to "Postgres" so that
    // the table does not differ from the store.
    section().table()->item(2, CustomWordsSection::kWrittenColumn)->setText("  ");
    EXPECT_EQ(stored()[2].written, QStringLiteral("Postgres"));
    EXPECT_EQ(section().table()->item(2, CustomWordsSection::kWrittenColumn)->text(), QStringLiteral("Postgres"));

    // The search ignores case, and one of only spaces, as below, shows all rows again.
    section().searchField()->setText("POST");
    EXPECT_EQ(rows(), QStringList{"postgres|Postgres|not known to System Speech"});
    section().searchField()->setText("  ");
    EXPECT_EQ(rows().size(), 3);

    section().table()->selectRow(0);
    ASSERT_TRUE(section().removeButton()->isEnabled());
    section().removeButton()->click();
    EXPECT_EQ(rows(), (QStringList{"FORWARD|ahead|", "postgres|Postgres|not known to System Speech"}));
    EXPECT_EQ(stored().size(), 2);
}

TEST_F(CustomWordsSectionTest, ChangesFromElsewhereShowAtOnce)
{
    // The controller's copy marks rows used; the settings list follows.
    CustomWordsStore other(prefs, scheduler);
    // Written through a second store on the same preferences, so the section can learn of it only
    // from there. The line break appears as a ⏎ sign, which keeps the entry on one row.
    other.setWords({{"my address", "12 Main Street\nSpringfield", 0}});
    EXPECT_EQ(rows(), QStringList{"my address|12 Main Street ⏎ Springfield|"});
    EXPECT_EQ(vocabulary.asked.last(), (QStringList{"my", "address"})) << "the heard words are checked";
}

TEST_F(CustomWordsSectionTest, ImportReportsBadLinesAndKeepsEverythingElse)
{
    add("", "Kelto");
    QTemporaryDir dir;
    const QString in = dir.filePath("in.txt");
    QFile file(in);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("postgres\tPostgreSQL\nbroken\ta\tb\nforward\tonward\n");
    // Closing flushes the text to disk before importFile() opens the same path.
    file.close();

    section().importFile(in);
    EXPECT_EQ(section().messageLabel()->text(), QStringLiteral("Imported 2 words.\nLine 2: more than one tab."));
    EXPECT_FALSE(section().messageLabel()->isHidden());
    EXPECT_EQ(rows().size(), 3) << "the existing word stays";

    const QString out = dir.filePath("out.txt");
    section().exportFile(out);
    QFile exported(out);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    // A word without a heard form is written alone, with no tab, and the order of the list is
    // kept.
    EXPECT_EQ(exported.readAll(), QByteArray("Kelto\npostgres\tPostgreSQL\nforward\tonward\n"));
    EXPECT_EQ(section().messageLabel()->text(), QStringLiteral("Exported 3 words to %1.").arg(out));

    // A file that cannot be read changes only the message; the three words stay.
    section().importFile(dir.filePath("missing.txt"));
    EXPECT_EQ(section().messageLabel()->text(), QStringLiteral("Could not read %1.").arg(dir.filePath("missing.txt")));
    EXPECT_EQ(rows().size(), 3);
}

} // namespace
} // namespace kelto::test
