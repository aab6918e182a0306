// The Auto-Editing tab with a word list, on the test desktop, checked by the system recogniser's
// real dictionary and kept under <build>/screenshots for people to look at.
#include "Skip.h"
#include "TestEnvironment.h"
#include "UiFakes.h"

#include "platform/sphinx/PocketSphinxDictionary.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"
#include "text/CustomWords.h"
#include "ui/AutoEditSettingsPage.h"
#include "ui/CustomWordsSection.h"
#include "ui/QtDesktopShell.h"
#include "ui/SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Stores five word entries, opens the settings window on the tab that lists them, and checks each
// row's status cell against the real dictionary's answer. It then grabs the view's rectangle from
// the screen rather than rendering the widget, so the saved picture is what the desktop really
// shows. The steps depend on order: the entries are stored before the shell exists, and the table
// is scrolled before any cell position is measured. Without an X11 display the test skips itself.
TEST(CustomWordsScreenshot, AutoEditingTabWithAWordList)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        KELTO_SKIP_WITHOUT(Need::testDesktop) << "not run: needs the X11 test desktop";
    // Locals are destroyed in reverse order, so the scheduler, core and dictionary declared before
    // the shell outlive it.
    QtScheduler scheduler;
    WindowCore core(scheduler);
    PreferencesStore& prefs = core.prefs;
    // The order here is the row order the status checks below rely on: the entry with 5 is row 0
    // and the one with 1 is row 4.
    prefs.setData(prefkey::CustomWordsV1,
                  customwords::encode({{QString(), QStringLiteral("Kelto"), 5},
                                       {QStringLiteral("postgres"), QStringLiteral("PostgreSQL"), 4},
                                       {QStringLiteral("forward"), QStringLiteral("onward"), 3},
                                       {QStringLiteral("my address"), QStringLiteral("12 Main Street\nSpringfield"), 2},
                                       {QStringLiteral("москва"), QStringLiteral("Москва"), 1}}));
    sphinx::PocketSphinxDictionary dictionary;
    WindowServices services = core.services();
    // The services are listed one by one so that the real dictionary can be passed in place of one
    // from the core.
    QtDesktopShell shell({services.preferences, services.recorder, services.languages, services.devices,
                          services.history, services.models, dictionary, services.scheduler,
                          services.accessibilityTrust});
    shell.showSettings(SettingsTab::autoEdit);
    SettingsView* view = shell.settingsView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.settingsWindow()));
    CustomWordsSection* section = view->autoEditPage()->customWordsSection();
    ASSERT_NE(section, nullptr);
    // Scrolled so the word list shows.
    QScrollArea* scroller = nullptr;
    // Climbs from the section through its parents and stops at the nearest scroll area; if there
    // is none, the pointer stays null and the assertion ends the test.
    for (QWidget* w = section; w && !scroller; w = w->parentWidget())
        scroller = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroller, nullptr);
    scroller->ensureWidgetVisible(section->table(), 0, 40);

    QTableWidget* table = section->table();
    ASSERT_EQ(table->rowCount(), 5);
    // The real dictionary lacks "kelto", "postgres" and the Cyrillic word, and has the others.
    const QString mark = notKnownToSystemSpeechText();
    EXPECT_EQ(table->item(0, CustomWordsSection::kStatusColumn)->text(), mark);
    EXPECT_EQ(table->item(1, CustomWordsSection::kStatusColumn)->text(), mark);
    EXPECT_EQ(table->item(2, CustomWordsSection::kStatusColumn)->text(), QString());
    EXPECT_EQ(table->item(3, CustomWordsSection::kStatusColumn)->text(), QString());
    EXPECT_EQ(table->item(4, CustomWordsSection::kStatusColumn)->text(), mark);

    QImage shot;
    const QRect area(view->mapToGlobal(QPoint(0, 0)), view->size());
    // The cell is mapped into the view's coordinates. The grab starts at the view's top left
    // corner, so the same numbers index the picture's pixels.
    const QRect cell(table->viewport()->mapTo(view, table->visualItemRect(table->item(0, 1)).topLeft()),
                     table->visualItemRect(table->item(0, 1)).size());
    ASSERT_TRUE(view->rect().contains(cell)) << "the first row is scrolled into view";
    // Waits until the compositor shows the first row's written form ("Kelto") as dark text.
    const bool painted = QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            shot = QGuiApplication::primaryScreen()
                       ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                       .toImage();
            int dark = 0;
            // Both bounds are inclusive because QRect's bottom() is top + height - 1: a cell 30
            // high at y 100 ends at 129.
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    dark += qGray(shot.pixel(x, y)) < 110;
            return dark > 20;
        },
        test::kEventDeadlineMs);
    // A timeout doesn't end the test here, so the last grab is still saved for inspection.
    EXPECT_TRUE(painted);
    const QString dir = QStringLiteral(KELTO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    ASSERT_TRUE(shot.save(dir + QStringLiteral("/settings-autoedit-custom-words.png")));
    EXPECT_EQ(shot.size(), QSize(SettingsView::kWidth, SettingsView::kHeight));
}

} // namespace
} // namespace kelto::test
