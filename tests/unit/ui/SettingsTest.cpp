// The settings window: controls write their preferences and post their notifications; the
// history list filters, copies with a timed mark, deletes and clears.
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "app/AppDelegate.h"
#include "platform/LoginItem.h"
#include "recording/AppState.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "text/LanguageDetectorService.h"
#include "ui/AutoEditSettingsPage.h"
#include "ui/FloatingPillWidget.h"
#include "ui/GeneralSettingsPage.h"
#include "ui/HistorySettingsPage.h"
#include "ui/SettingsView.h"
#include "ui/ShortcutChoices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Operates the settings window as a user would and reads back the stored preference, the signal of
// the view, the service or the text on the page. The fixture holds one virtual scheduler and one
// WindowCore, which supplies the preferences, services and history that the tests change directly.
// A test first puts the stored state in place, then calls open() to build a view over that core,
// and works through the view's pages. The wall clock is set to a fixed noon, so that ages,
// retention and relative dates come out the same on each run.
class SettingsTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so core already exists when the clock is set.
    // Entries that a test adds later are dated from this time.
    SettingsTest() { scheduler.setWallClock(kelto::test::utcDateTime(QDate(2026, 3, 10), QTime(12, 0))); }

    // Each call builds a new window over the same core, so a test can close one window and see in
    // the next what was kept.
    std::unique_ptr<SettingsView> open(SettingsTab tab = SettingsTab::general)
    {
        return std::make_unique<SettingsView>(tab, core.services());
    }
    // Counts only what the view emits while action runs, because the spy lives no longer than this
    // call. A signal that is emitted later, from the scheduler for example, is not included.
    template <typename Signal>
    static int countSignals(SettingsView* view, Signal signal, const std::function<void()>& action)
    {
        QSignalSpy spy(view, signal);
        action();
        return int(spy.count());
    }

    VirtualScheduler scheduler;
    // Built on the scheduler, so it must stay below it: members are constructed in this order and
    // destroyed in the reverse one.
    WindowCore core{scheduler};
    // This and the next two are short names for parts of core, not copies. They have to be
    // declared after it, since they bind to its members.
    PreferencesStore& prefs = core.prefs;
    FakeTrust& trust = core.trust;
    DictationHistoryManager& history = core.history;
};

TEST_F(SettingsTest, WindowSizeSidebarAndOpeningTab)
{
    auto view = open(SettingsTab::history);
    EXPECT_EQ(view->size(), QSize(694, 520));
    EXPECT_EQ(view->selectedTab(), SettingsTab::history);
    EXPECT_TRUE(view->sidebarButton(SettingsTab::history)->isChecked());
    const QStringList titles{QStringLiteral("General"), QStringLiteral("Speech Models"), QStringLiteral("History"),
                             QStringLiteral("Auto-Editing")};
    // The cast ties the list to the order of the enumerators: 0 has to be General and 3
    // Auto-Editing. A tab added in between would shift the titles.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(settingsTabTitle(SettingsTab(i)), titles[i]);
    view->sidebarButton(SettingsTab::autoEdit)->click();
    EXPECT_EQ(view->selectedTab(), SettingsTab::autoEdit);
}

TEST_F(SettingsTest, GeneralControlsStoreTheirPreferences)
{
    auto view = open();
    GeneralSettingsPage* page = view->generalPage();

    // QButtonGroup::button looks a button up by its id and not by its position. The preference
    // receives the name of the mode, not this number.
    page->appearanceChoices()->button(2)->click();
    EXPECT_EQ(prefs.stringValue(prefkey::AppearanceMode), QStringLiteral("Dark"));

    EXPECT_EQ(page->languagePicker()->currentData().toString(), QStringLiteral("en-US")); // absent key
    const int german = page->languagePicker()->findData(QStringLiteral("de-DE"));
    // findData gives -1 for a language that isn't there. Asking for more than 0 also rules out the
    // first entry.
    ASSERT_GT(german, 0);
    page->languagePicker()->setCurrentIndex(german);
    // setCurrentIndex moves the picker without emitting activated, so both lines are needed to act
    // out a choice: one sets the entry, the other tells the page.
    emit page->languagePicker()->activated(german);
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedLanguageLocale), QStringLiteral("de-DE"));
    EXPECT_EQ(core.languages.selectedLanguageLocale(), QStringLiteral("de-DE"));

    EXPECT_EQ(page->microphonePicker()->count(), 2);
    emit page->microphonePicker()->activated(1);
    EXPECT_EQ(core.devices.selectedDeviceID(), QStringLiteral("usb-mic"));
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedMicrophoneID), QStringLiteral("usb-mic"));
    // A microphone plugged in shows after a refresh; the choice stays.
    core.hardware.add(9, {1, QStringLiteral("Webcam Mic"), QStringLiteral("cam-mic"), std::nullopt});
    page->refreshDevicesButton()->click(); // asks the sound server off the main thread
    // The new list comes in later than the click. runUntil keeps the scheduler going until three
    // entries are there, and the test stops if that doesn't happen.
    ASSERT_TRUE(scheduler.runUntil([&] { return page->microphonePicker()->count() == 3; }));
    EXPECT_EQ(page->microphonePicker()->itemText(2), QStringLiteral("Webcam Mic"));
    EXPECT_EQ(page->microphonePicker()->currentData().toString(), QStringLiteral("usb-mic"));

    EXPECT_EQ(page->sensitivityValueLabel()->text(), QStringLiteral("1.0x"));
    // The slider counts in tenths: position 13 is stored as 1.3 and shown as "1.3x". Its limits of
    // 5 and 20 therefore stand for 0.5 and 2.0.
    page->sensitivitySlider()->setValue(13);
    EXPECT_DOUBLE_EQ(prefs.realValue(prefkey::MicrophoneSensitivity), 1.3);
    EXPECT_EQ(page->sensitivityValueLabel()->text(), QStringLiteral("1.3x"));
    EXPECT_EQ(page->sensitivitySlider()->minimum(), 5);
    EXPECT_EQ(page->sensitivitySlider()->maximum(), 20);
}

TEST_F(SettingsTest, LanguagePickerFollowsThePillsLanguageMenu)
{
    // One language service behind both, as in the application.
    LanguageDetectorService& service = core.languages;
    AppState appState;
    FloatingPillWidget pill(scheduler, core.recorder, appState, service);
    auto view = open();
    QComboBox* picker = view->generalPage()->languagePicker();
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("en-US"));

    QMenu* menu = pill.languageMenu();
    // Finds an entry by its visible name and triggers it, returning at once so that the loop
    // doesn't go on over a list the trigger may have changed. FAIL leaves only the lambda, not the
    // test, so the checks after a failed choice still run.
    const auto choose = [&](const QString& name) {
        for (QAction* a : menu->actions())
            if (a->text() == name)
                return a->trigger();
        FAIL() << name.toStdString() << " is not in the pill's menu";
    };
    choose(QStringLiteral("German (Deutsch)"));
    EXPECT_EQ(service.selectedLanguageLocale(), QStringLiteral("de-DE"));
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("de-DE"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("German (Deutsch)"));
    // Asks for the menu again after the language has changed. choose holds menu by reference, so
    // it works with the new pointer without being defined again.
    menu = pill.languageMenu();
    choose(QStringLiteral("Hindi (हिन्दी)"));
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("hi-IN"));

    // And the other way round: the pill's label follows the window.
    const int english = picker->findData(QStringLiteral("en-GB"));
    // The picker changes the shared service, and the pill has to hear of it from there; nothing in
    // the test connects the two widgets.
    picker->setCurrentIndex(english);
    emit picker->activated(english);
    EXPECT_EQ(pill.languageButton()->text(), QStringLiteral("English (UK)"));
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedLanguageLocale), QStringLiteral("en-GB"));
}

TEST_F(SettingsTest, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    // The autostart entry is a file outside the fixture and could be left from an earlier run, so
    // the test starts by removing it.
    LoginItem::setEnabled(false);
    {
        // The inner block closes this window before the next one opens, so the second checkbox
        // can't take its state from the first.
        auto view = open();
        QCheckBox* box = view->generalPage()->startAtLoginCheckbox();
        EXPECT_EQ(box->text(), QStringLiteral("Start Kelto at login"));
        EXPECT_FALSE(box->isChecked());
        box->click();
        EXPECT_TRUE(QFile::exists(LoginItem::path()));
        EXPECT_TRUE(LoginItem::isEnabled());
    }
    // A new window shows what is on disk.
    auto view = open();
    QCheckBox* box = view->generalPage()->startAtLoginCheckbox();
    EXPECT_TRUE(box->isChecked());
    // Besides checking that the file is removed, this leaves no entry behind for other tests.
    box->click();
    EXPECT_FALSE(QFile::exists(LoginItem::path()));
}

TEST_F(SettingsTest, VoiceIsolationPostsOncePerChange)
{
    // Must come before open(): nothing has been stored for this key, so the box can be ticked only
    // through the registered default.
    AppDelegate::registerDefaultsAndMigrateSettings(prefs);
    auto view = open();
    QCheckBox* box = view->generalPage()->voiceIsolationCheckbox();
    EXPECT_TRUE(box->isChecked()); // registered default
    // Both directions are checked, off and then on again. A handler that reacted to two signals of
    // the checkbox would give 2 here.
    EXPECT_EQ(countSignals(view.get(), &SettingsView::audioProcessingChanged, [&] { box->click(); }), 1);
    EXPECT_FALSE(prefs.boolValue(prefkey::EnableVoiceIsolation));
    EXPECT_EQ(countSignals(view.get(), &SettingsView::audioProcessingChanged, [&] { box->click(); }), 1);
    EXPECT_TRUE(prefs.boolValue(prefkey::EnableVoiceIsolation));
}

TEST_F(SettingsTest, ShortcutsStoreRawValuesRestartMonitoringAndWarnOnConflict)
{
    auto view = open();
    view->show();
    GeneralSettingsPage* page = view->generalPage();
    QSignalSpy restarts(view.get(), &SettingsView::shortcutsChanged);
    // isVisibleTo asks whether the label would show if the page did, so the answer doesn't depend
    // on the window being on screen.
    EXPECT_FALSE(page->holdConflictWarning()->isVisibleTo(page));
    QAbstractButton* optionTwice = nullptr;
    // Looks for the button by its label, so the order of the nine choices doesn't matter. The
    // pointer stays null if none matches, which the assertion catches.
    for (QAbstractButton* b : page->toggleShortcutChoices()->buttons())
        if (b->text() == QStringLiteral("Alt Twice"))
            optionTwice = b;
    ASSERT_NE(optionTwice, nullptr);
    EXPECT_EQ(page->toggleShortcutChoices()->buttons().size(), 9);
    optionTwice->click();
    // The stored value isn't the text on the button: "Alt Twice" is saved as "Press Option (⌥)
    // Twice". Changing a label must leave the stored form alone, or saved choices would no longer
    // be recognised.
    EXPECT_EQ(prefs.stringValue(prefkey::HotkeyMode), QStringLiteral("Press Option (⌥) Twice"));
    EXPECT_EQ(restarts.count(), 1);
    // The default hold key is Option as well.
    EXPECT_TRUE(page->holdConflictWarning()->isVisibleTo(page));

    EXPECT_EQ(page->holdShortcutPicker()->itemText(1), QStringLiteral("Hold Ctrl to Dictate"));
    // Moves the hold key to Ctrl. Alt is then used only for the double tap, so the warning has to
    // go away, and the change counts as the second restart.
    emit page->holdShortcutPicker()->activated(1);
    EXPECT_EQ(prefs.stringValue(prefkey::HoldHotkeyMode), QStringLiteral("Hold Control (⌃) to Dictate"));
    EXPECT_EQ(restarts.count(), 2);
    EXPECT_FALSE(page->holdConflictWarning()->isVisibleTo(page));

    // The rule without the page: holding a key conflicts with tapping the same key twice. Option +
    // Space is no double tap, so holding Option may stand beside it, and "Disabled" conflicts with
    // nothing.
    EXPECT_TRUE(shortcutchoices::holdConflictsWithDoubleTap(QStringLiteral("Press Fn / Globe Twice"),
                                                            QStringLiteral("Hold Fn / Globe to Dictate")));
    EXPECT_FALSE(shortcutchoices::holdConflictsWithDoubleTap(QStringLiteral("Option + Space"),
                                                             QStringLiteral("Hold Option (⌥) to Dictate")));
    EXPECT_FALSE(shortcutchoices::holdConflictsWithDoubleTap(QStringLiteral("Press Shift (⇧) Twice"),
                                                             QStringLiteral("Disabled")));
}

TEST_F(SettingsTest, PermissionCheckPostsTheOnboardingNotificationWhenMissing)
{
    auto view = open();
    GeneralSettingsPage* page = view->generalPage();
    // Opening the page doesn't run the check; the status stays unchecked until the button is
    // pressed.
    EXPECT_EQ(page->accessibilityStatus(), AccessibilityCheckStatus::unchecked);
    EXPECT_EQ(countSignals(view.get(), &SettingsView::accessibilityModalRequested,
                           [&] { page->checkPermissionsButton()->click(); }),
              1);
    EXPECT_EQ(page->accessibilityStatus(), AccessibilityCheckStatus::notGranted);
    EXPECT_TRUE(page->accessibilityStatusLabel()->text().contains(QStringLiteral("Not Granted — Setup required")));
    // The check only looks at the permission. It asks the view to show the onboarding instead of
    // prompting through the trust service.
    EXPECT_EQ(trust.prompts, 0);
    // With the permission in place the same button must update the status and request nothing,
    // hence the expected count of 0.
    trust.trusted = true;
    EXPECT_EQ(countSignals(view.get(), &SettingsView::accessibilityModalRequested,
                           [&] { page->checkPermissionsButton()->click(); }),
              0);
    EXPECT_EQ(page->accessibilityStatus(), AccessibilityCheckStatus::granted);
    EXPECT_TRUE(page->accessibilityStatusLabel()->text().contains(QStringLiteral("Permission Granted")));
}

TEST_F(SettingsTest, PermissionsShowTheInputMethodsOfAWaylandSessionOnly)
{
    {
        // Uses the fixture's trust as it stands, before the access route is switched to the
        // Wayland methods further down.
        auto view = open();
        EXPECT_FALSE(view->generalPage()->inputMethodsLabel()->isVisibleTo(view.get()))
            << "X11 shows what it always did";
        EXPECT_FALSE(view->generalPage()->inputMethodStepsLabel()->isVisibleTo(view.get()));
    }
    SessionOffers gnome;
    gnome.wayland = true;
    gnome.currentDesktop = QStringLiteral("GNOME");
    gnome.x11Display = true;
    gnome.globalShortcutsPortalVersion = 1;
    gnome.remoteDesktopPortalVersion = 2;
    // The route and the methods are set before the view is opened, so the page has them from the
    // beginning. Later changes to trust.methods are followed by a press of the check button.
    trust.access = InputAccessRoute::waylandMethods;
    trust.methods = chooseMethods(gnome);
    auto view = open();
    QLabel* label = view->generalPage()->inputMethodsLabel();
    EXPECT_TRUE(label->isVisibleTo(view.get()));
    // The full text is compared, so the order of the six lines counts as well. The warning sign
    // marks a line whose method is missing, here double tap and Escape.
    EXPECT_EQ(label->text(),
              QStringLiteral("Shortcut: desktop portal\nHold key: desktop portal\n⚠ Double tap and Escape: "
                             "not available\nPaste: remote desktop portal\nClipboard: X11 clipboard\n"
                             "Target window: focused window"));
    // A check after the portal failed shows the method that took over.
    InputMethodSelection selection(gnome);
    // These offers contain no second way to paste, so once the remote desktop portal has failed
    // the line must turn into a warning.
    selection.markFailed(InputMechanism::remoteDesktopPortal, QStringLiteral("refused"));
    trust.methods = selection.current();
    view->generalPage()->checkPermissionsButton()->click();
    EXPECT_TRUE(label->text().contains(QStringLiteral("⚠ Paste: not available"))) << label->text().toStdString();

    // GNOME keeps the chosen keys for itself, and the portal's push-to-talk is a chord: both said.
    gnome.toggleKeys = QStringLiteral("Shift + Super + Space");
    gnome.portalHoldKeys = QStringLiteral("Alt + Super + D");
    // Chosen afresh from the offers alone: the failure was recorded in selection, so it plays no
    // part in this result.
    trust.methods = chooseMethods(gnome);
    view->generalPage()->checkPermissionsButton()->click();
    // A method can exist and still carry a warning. The shortcut keeps its portal but is marked
    // because the desktop uses the same keys, and the hold line names the chord that has to be
    // held.
    EXPECT_TRUE(label->text().contains(QStringLiteral("⚠ Shortcut: desktop portal\nHold key: desktop portal, hold Alt "
                                                      "+ Super + D")))
        << label->text().toStdString();
    EXPECT_TRUE(view->generalPage()->inputMethodStepsLabel()->text().contains(
        QStringLiteral("The desktop uses Shift + Super + Space to switch the input source backward")))
        << view->generalPage()->inputMethodStepsLabel()->text().toStdString();
}

// Where the shortcut needs the desktop's own settings, the page gives the exact lines to add.
TEST_F(SettingsTest, PermissionsGiveTheStepsForRoadsThatDoNotWorkYet)
{
    SessionOffers sway;
    sway.wayland = true;
    sway.currentDesktop = QStringLiteral("sway");
    sway.x11Display = true;
    sway.virtualKeyboardGlobal = true;
    sway.dataControlGlobal = true;
    sway.foreignToplevelGlobal = true;
    // This command has to turn up word for word in the bindsym line that the page offers for
    // copying.
    sway.toggleCommand = QStringLiteral("/usr/bin/kelto --toggle");
    trust.access = InputAccessRoute::waylandMethods;
    trust.methods = chooseMethods(sway);
    auto view = open();
    QLabel* steps = view->generalPage()->inputMethodStepsLabel();
    EXPECT_TRUE(steps->isVisibleTo(view.get()));
    // Only fragments are looked for, so the wording around them may change. The hold key needs a
    // line with --release as well, since letting go of the key has to be noticed too.
    for (const char* s :
         {"Shortcut — how to set it up:", "bindsym --no-repeat Shift+Mod4+space exec /usr/bin/kelto --toggle",
          "Hold key — how to set it up:", "bindsym --release"})
        EXPECT_TRUE(steps->text().contains(QString::fromUtf8(s))) << "lacks " << s << "\n"
                                                                  << steps->text().toStdString();
    EXPECT_FALSE(steps->text().contains(QStringLiteral("Paste"))) << "no steps for roads that work";
}

TEST_F(SettingsTest, AutoEditSwitchesStore)
{
    auto view = open(SettingsTab::autoEdit);
    AutoEditSettingsPage* page = view->autoEditPage();
    // The first pair is written out so that the type of the list can be deduced; the other two
    // follow it in plain braces.
    for (auto [box, key] : {std::pair{page->removeFillerWordsCheckbox(), prefkey::RemoveFillerWords},
                            {page->removeStuttersCheckbox(), prefkey::RemoveStutters},
                            {page->smartCapitalizationCheckbox(), prefkey::SmartCapitalization}}) {
        EXPECT_TRUE(box->isChecked()) << key.toStdString();
        box->click();
        // A missing key could also read as false, so this first shows that the click really wrote
        // a value.
        EXPECT_TRUE(prefs.hasStoredValue(key));
        EXPECT_FALSE(prefs.boolValue(key)) << key.toStdString();
    }
}

TEST_F(SettingsTest, SpokenCommandsAndTheTextCommand)
{
    prefs.setString(prefkey::SelectedLanguageLocale, QStringLiteral("de-DE"));
    auto view = open(SettingsTab::autoEdit);
    AutoEditSettingsPage* page = view->autoEditPage();
    // Spoken commands: on, with the words of the dictation language, which it follows.
    EXPECT_TRUE(page->spokenCommandsCheckbox()->isChecked());
    // The label and the table come from the dictation language, which is why the locale is stored
    // before the page is opened.
    EXPECT_EQ(page->spokenCommandsLanguageLabel()->text(), QStringLiteral("Commands for German (Deutsch)"));
    QTableWidget* table = page->spokenCommandsTable();
    ASSERT_EQ(table->rowCount(), 16);
    // Column 0 holds the words to say and column 1 the text they produce, so in German "komma"
    // gives a comma.
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("komma"));
    EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral(","));
    // Written straight to the preferences while the page is open, so the page has to notice the
    // change by itself. Japanese falls back to the English commands, and the label says so.
    prefs.setString(prefkey::SelectedLanguageLocale, QStringLiteral("ja-JP"));
    EXPECT_EQ(page->spokenCommandsLanguageLabel()->text(),
              QStringLiteral("Commands for Japanese (日本語) (English commands)"));
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("comma"));
    page->spokenCommandsCheckbox()->click();
    EXPECT_FALSE(prefread::spokenFormattingCommands(prefs));

    // The text command: off, 10 s, and each field stored as it changes.
    EXPECT_FALSE(page->textCommandCheckbox()->isChecked());
    EXPECT_EQ(page->textCommandTimeLimit()->value(), 10);
    page->textCommandCheckbox()->click();
    // setText doesn't wait for Return or a change of focus, so the line has to be stored with each
    // change of the text.
    page->textCommandLineEdit()->setText(QStringLiteral("sed -e 's/a/b/'"));
    page->textCommandTimeLimit()->setValue(25);
    EXPECT_TRUE(prefread::textCommandEnabled(prefs));
    EXPECT_EQ(prefread::textCommandLine(prefs), QStringLiteral("sed -e 's/a/b/'"));
    // The field holds whole seconds, while the reader returns a floating-point number: 25 comes
    // back as 25.0.
    EXPECT_EQ(prefread::textCommandTimeoutSeconds(prefs), 25.0);
}

TEST_F(SettingsTest, HistoryPrivacyAndRetention)
{
    AppDelegate::registerDefaultsAndMigrateSettings(prefs);
    // Ten days old: within the 30 days that apply at first and beyond the 7 days chosen at the
    // end, so the same entry shows both results.
    core.addHistory(QStringLiteral("last week's"), scheduler.now().addDays(-10), 2);
    auto view = open(SettingsTab::history);
    HistorySettingsPage* page = view->historyPage();
    EXPECT_TRUE(page->historyEnabledCheckbox()->isChecked());
    EXPECT_FALSE(page->incognitoCheckbox()->isChecked());
    EXPECT_EQ(page->retentionPicker()->currentText(), QStringLiteral("30 days"));
    page->incognitoCheckbox()->click();
    EXPECT_TRUE(prefs.boolValue(prefkey::HistoryIncognitoMode));
    page->historyEnabledCheckbox()->click();
    EXPECT_FALSE(prefs.boolValue(prefkey::HistoryEnabled));
    emit page->retentionPicker()->activated(3);
    EXPECT_TRUE(prefs.hasStoredValue(prefkey::HistoryRetentionDays));
    // 0 means no limit and not zero days, so the entry has to survive this choice. The stored
    // value is checked above to tell it from a missing key.
    EXPECT_EQ(prefs.integerValue(prefkey::HistoryRetentionDays), 0); // "Forever"
    EXPECT_EQ(page->shownItemIds().size(), 1);
    // The entry is 10 days old and the limit is now 7, so it has to vanish from the history and
    // from the page without a restart or a new window.
    emit page->retentionPicker()->activated(0); // a shorter time prunes at once
    EXPECT_EQ(prefs.integerValue(prefkey::HistoryRetentionDays), 7);
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_TRUE(page->shownItemIds().isEmpty());
}

TEST_F(SettingsTest, HistoryFilterAndEmptyTexts)
{
    const QDateTime now = scheduler.now();
    core.addHistory(QStringLiteral("Ship the Release notes"), now.addSecs(-300), 4);
    core.addHistory(QStringLiteral("lunch at noon"), now.addDays(-2), 3);
    auto view = open(SettingsTab::history);
    HistorySettingsPage* page = view->historyPage();
    EXPECT_EQ(page->shownItemIds().size(), 2);
    EXPECT_FALSE(page->emptyLabel()->isVisibleTo(page));

    // Blanks alone count as no search, so both entries stay.
    page->searchField()->setText(QStringLiteral("   "));
    EXPECT_EQ(page->shownItemIds().size(), 2);
    // The blanks around the word are dropped and case is ignored, so this finds "Release" in the
    // first entry.
    page->searchField()->setText(QStringLiteral("  release "));
    EXPECT_EQ(page->shownItemIds(), QList<QUuid>{history.items()[0].id});
    page->searchField()->setText(QStringLiteral("zebra"));
    EXPECT_TRUE(page->shownItemIds().isEmpty());
    EXPECT_TRUE(page->emptyLabel()->text().contains(msg::windows::historyNoResults("zebra")));
    // Empties the field before the history. With a search term left in it, the page could not be
    // expected to show the text for an empty history.
    page->searchField()->clear();
    history.clearAll();
    EXPECT_TRUE(page->emptyLabel()->text().contains(msg::windows::historyEmpty));

    EXPECT_EQ(HistorySettingsPage::relativeDateText(now.addSecs(-300), now), QStringLiteral("5 min. ago"));
    EXPECT_EQ(HistorySettingsPage::relativeDateText(now.addDays(-2), now), QStringLiteral("2 days ago"));
    EXPECT_EQ(HistorySettingsPage::relativeDateText(now.addSecs(-3600), now), QStringLiteral("1 hr. ago"));
    // A time ahead of now is put as "in 2 min." and isn't forced into the past; 120 seconds make 2
    // minutes.
    EXPECT_EQ(HistorySettingsPage::relativeDateText(now.addSecs(120), now), QStringLiteral("in 2 min."));
    const QString detail = HistorySettingsPage::detailText(
        {QUuid::createUuid(), QStringLiteral("x"), DictationHistoryItem::timestampFor(now.addSecs(-300)), 4}, now);
    EXPECT_TRUE(detail.startsWith(QStringLiteral("5 min. ago")));
    EXPECT_TRUE(detail.endsWith(QStringLiteral(" • 4 words")));
}

TEST_F(SettingsTest, CopyMarkMovesAndClearsOnTheVirtualClock)
{
    const QDateTime now = scheduler.now();
    core.addHistory(QStringLiteral("first"), now, 1);
    core.addHistory(QStringLiteral("second"), now, 1);
    auto view = open(SettingsTab::history);
    HistorySettingsPage* page = view->historyPage();
    // The ids are copied out once, so the checks below don't depend on the history staying in
    // place.
    const QUuid a = history.items()[0].id, b = history.items()[1].id;

    page->copyButton(a)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
    EXPECT_TRUE(page->copyButton(a)->text().contains(QStringLiteral("Copied!")));
    // The mark lasts 1.5 s. The first copy is made at 0 and runs out at 1.5; the second is made at
    // 1.0 and so runs out at 2.5.
    scheduler.advance(1.0);
    page->copyButton(b)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
    EXPECT_FALSE(page->copyButton(a)->text().contains(QStringLiteral("Copied!")));
    EXPECT_TRUE(page->copyButton(b)->text().contains(QStringLiteral("Copied!")));
    // The clock now stands at 1.6, past the end of the first mark. Clearing without checking whose
    // mark it is would remove the second one here, 0.9 s too early.
    scheduler.advance(0.6); // the first copy's timer fires and leaves the mark alone
    EXPECT_EQ(page->lastCopiedId(), b);
    // Stops at 2.49, just before the end; the next step of 0.02 goes to 2.51. The pair pins the
    // duration from both sides without landing on the limit itself.
    scheduler.advance(0.89);
    EXPECT_EQ(page->lastCopiedId(), b);
    scheduler.advance(0.02);
    EXPECT_FALSE(page->lastCopiedId().has_value());
    // "Copied!" doesn't contain "Copy", so this can't pass while the mark is still showing.
    EXPECT_TRUE(page->copyButton(b)->text().contains(QStringLiteral("Copy")));
}

TEST_F(SettingsTest, DeleteAndClear)
{
    const QDateTime now = scheduler.now();
    core.addHistory(QStringLiteral("keep"), now, 1);
    core.addHistory(QStringLiteral("drop"), now, 1);
    auto view = open(SettingsTab::history);
    HistorySettingsPage* page = view->historyPage();
    // Takes the id from entry 1, which is "drop": entries put in through addHistory stay in the
    // order they were added.
    page->deleteButton(history.items()[1].id)->click();
    ASSERT_EQ(history.items().size(), 1);
    EXPECT_EQ(history.items()[0].text, QStringLiteral("keep"));
    // A temporary manager reads the same preferences again, so the count comes from storage and
    // not from the list in memory.
    EXPECT_EQ(DictationHistoryManager(prefs, scheduler).items().size(), 1) << "the deletion was saved";
    EXPECT_EQ(page->shownItemIds().size(), 1);
    page->clearHistoryButton()->click();
    EXPECT_TRUE(history.items().isEmpty());
    EXPECT_TRUE(page->shownItemIds().isEmpty());
}

} // namespace
} // namespace kelto::test
