// The words Kelto shows on a Linux desktop: keys named as they are on this desktop's keyboards,
// places and products that exist here, and stored values that never change with the wording.
#include "TestEnvironment.h"
#include "TextFit.h"
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "platform/HotkeyMode.h"
#include "recording/AppState.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "ui/AccessibilityModalView.h"
#include "ui/GeneralSettingsPage.h"
#include "ui/QtDesktopShell.h"
#include "ui/SettingsView.h"
#include "ui/ShortcutChoices.h"
#include "ui/SpeechModelsView.h"
#include "whisper/WhisperFailure.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Keeps two texts per mode apart: the raw one written to preferences and the display one shown.
// For example "Option + Space" is stored while "Alt + Space" is shown. Changing a raw text would
// make values already stored unreadable, so the raw column must stay fixed when the wording
// changes.
TEST(ShortcutWords, DisplayTextNamesLinuxKeysRawValueStaysAsStored)
{
    const struct {
        HotkeyMode mode;
        const char* raw;
        const char* display;
    } toggles[] = {
        {HotkeyMode::shiftCmdSpace, "Shift + Cmd + Space", "Shift + Super + Space"},
        {HotkeyMode::optionSpace, "Option + Space", "Alt + Space"},
        {HotkeyMode::cmdOptionSpace, "Cmd + Option + Space", "Super + Alt + Space"},
        {HotkeyMode::controlSpace, "Control + Space", "Ctrl + Space"},
        {HotkeyMode::doubleTapControl, "Press Control (⌃) Twice", "Press Ctrl Twice"},
        {HotkeyMode::doubleTapOption, "Press Option (⌥) Twice", "Press Alt Twice"},
        {HotkeyMode::doubleTapCommand, "Press Command (⌘) Twice", "Press Super Twice"},
        {HotkeyMode::doubleTapShift, "Press Shift (⇧) Twice", "Press Shift Twice"},
        {HotkeyMode::doubleTapFn, "Press Fn / Globe Twice", "Press Fn Twice"},
    };
    for (const auto& t : toggles) {
        // Several raw texts contain key signs outside Latin-1, such as ⌃ and ⌘, so both columns
        // are decoded as UTF-8.
        EXPECT_EQ(hotkeymode::rawValue(t.mode), QString::fromUtf8(t.raw));
        EXPECT_EQ(hotkeymode::displayText(t.mode), QString::fromUtf8(t.display));
        // Reading back the raw text must give the same mode, which also means no two toggles may
        // share one.
        EXPECT_EQ(hotkeymode::fromRawValue(QString::fromUtf8(t.raw)), t.mode);
        // The wording shown is never what is stored: it would not be read back.
        EXPECT_EQ(hotkeymode::fromRawValue(QString::fromUtf8(t.display)), std::nullopt) << t.display;
    }
    // Disabled reads the same stored and shown, so the rule above that a display text is not a raw
    // value cannot be asked of this table.
    const struct {
        HoldHotkeyMode mode;
        const char* raw;
        const char* display;
    } holds[] = {
        {HoldHotkeyMode::holdOption, "Hold Option (⌥) to Dictate", "Hold Alt to Dictate"},
        {HoldHotkeyMode::holdControl, "Hold Control (⌃) to Dictate", "Hold Ctrl to Dictate"},
        {HoldHotkeyMode::holdFn, "Hold Fn / Globe to Dictate", "Hold Fn to Dictate"},
        {HoldHotkeyMode::holdCommand, "Hold Command (⌘) to Dictate", "Hold Super to Dictate"},
        {HoldHotkeyMode::disabled, "Disabled", "Disabled"},
    };
    for (const auto& t : holds) {
        EXPECT_EQ(hotkeymode::rawValue(t.mode), QString::fromUtf8(t.raw));
        EXPECT_EQ(hotkeymode::displayText(t.mode), QString::fromUtf8(t.display));
    }
}

// Builds the whole set of window services afresh for each test, so preferences, trust and models
// set in one test do not carry over through these members. The references are shortcuts into core:
// writing through trust or prefs changes what the windows built from services see.
class WordsOnScreen : public ::testing::Test {
protected:
    // Texts that name another platform, each with where it was seen.
    static QStringList foreignWords(const QStringList& texts, const QString& where)
    {
        QStringList found;
        // The place is put in front of each text, so a failure reads like "status menu: ..." and
        // points to the window to correct.
        for (const QString& t : texts)
            if (t.contains(otherPlatformWords()))
                found << where + QStringLiteral(": ") + t;
        return found;
    }
    static QStringList menuTexts(const QMenu* menu)
    {
        QStringList texts;
        for (const QAction* a : menu->actions()) {
            texts << a->text() << a->toolTip();
            // Submenus are walked by recursion, so nested items are collected at whatever depth
            // they sit.
            if (a->menu())
                texts << menuTexts(a->menu());
        }
        return texts;
    }

    // Order matters here: members are constructed from top to bottom, core needs the scheduler,
    // and the references and services need core.
    VirtualScheduler scheduler;
    WindowCore core{scheduler};
    PreferencesStore& prefs = core.prefs;
    FakeTrust& trust = core.trust;
    WhisperModelStore& models = core.models;
    WindowServices services = core.services();
};

// A stored value of every kind, old wording included, selects the choice that shows its keys
// by their Linux names; picking a choice stores the raw value.
TEST_F(WordsOnScreen, SettingsShowLinuxKeysForEveryStoredValue)
{
    for (HoldHotkeyMode mode : hotkeymode::allHoldCases()) {
        // The value is stored before the view is built and a new view is made for each mode, so
        // this checks how a stored value is read at construction, not how an open window follows a
        // change.
        prefs.setString(prefkey::HoldHotkeyMode, hotkeymode::rawValue(mode));
        SettingsView view(SettingsTab::general, services);
        QComboBox* picker = view.generalPage()->holdShortcutPicker();
        EXPECT_EQ(picker->currentText(), hotkeymode::displayText(mode));
        // The item's data carries the raw text while its label carries the display text; both must
        // belong to the same mode.
        EXPECT_EQ(picker->currentData().toString(), hotkeymode::rawValue(mode));
    }
    for (HotkeyMode mode : hotkeymode::allCases()) {
        prefs.setString(prefkey::HotkeyMode, hotkeymode::rawValue(mode));
        SettingsView view(SettingsTab::general, services);
        QAbstractButton* checked = view.generalPage()->toggleShortcutChoices()->checkedButton();
        // checkedButton() is null when a stored value matches no choice, and the next line would
        // dereference it, so the test stops here and prints the value.
        ASSERT_NE(checked, nullptr) << hotkeymode::rawValue(mode).toStdString();
        EXPECT_FALSE(checked->text().contains(otherPlatformWords())) << checked->text().toStdString();
    }
    SettingsView view(SettingsTab::general, services);
    for (QAbstractButton* b : view.generalPage()->toggleShortcutChoices()->buttons()) {
        // A click must store the raw text. Had the button stored its own label, such as "Alt +
        // Space", fromRawValue would give nothing, as the first test shows.
        b->click();
        EXPECT_TRUE(hotkeymode::fromRawValue(prefs.stringValue(prefkey::HotkeyMode).value_or(QString())))
            << b->text().toStdString();
    }
    QComboBox* picker = view.generalPage()->holdShortcutPicker();
    for (int i = 0; i < picker->count(); ++i) {
        // QComboBox emits activated only for a user's choice, not when code sets the index, so the
        // signal is emitted by hand to play the user.
        emit picker->activated(i);
        // Compares by position: the picker must list its items in the order of allHoldCases() and
        // have no extra ones, or at(i) would pick the wrong mode or run past the end.
        EXPECT_EQ(prefs.stringValue(prefkey::HoldHotkeyMode), hotkeymode::rawValue(hotkeymode::allHoldCases().at(i)));
    }
    // An unknown stored value shows the default key.
    prefs.setString(prefkey::HoldHotkeyMode, QStringLiteral("Hold Hyper to Dictate"));
    // Needs a view of its own, since the one above was built before the unknown value was stored.
    SettingsView unknown(SettingsTab::general, services);
    EXPECT_EQ(unknown.generalPage()->holdShortcutPicker()->currentText(), QStringLiteral("Hold Alt to Dictate"));
}

// Every window, menu and message, in each of its states, speaks of this desktop only.
TEST_F(WordsOnScreen, NoWindowNamesAnotherPlatform)
{
    // Findings from all the windows are gathered and checked once at the end, so a single run
    // lists every offending text instead of stopping at the first.
    QStringList found;
    core.installModel(QStringLiteral("ggml-small.en-q5_1"));
    for (const QString& selected : {QStringLiteral("apple"), QStringLiteral("ggml-small.en-q5_1")}) {
        // The session is off while the selection changes and is turned on again only in the
        // "apple" round, so the pages are seen both with a running session and without one.
        models.setSessionActive(false);
        models.activate(selected);
        models.setSessionActive(selected == QStringLiteral("apple"));
        // Stops if the switch did not take effect; otherwise the pages would be checked twice in
        // the same state under two names.
        ASSERT_EQ(models.selectedID(), selected);
        for (SettingsTab tab :
             {SettingsTab::general, SettingsTab::models, SettingsTab::history, SettingsTab::autoEdit}) {
            SettingsView view(tab, services);
            view.show();
            // shownTexts does not filter by visibility, so texts in widgets hidden in the current
            // state are checked too.
            found << foreignWords(shownTexts(&view), settingsTabTitle(tab) + QStringLiteral(" with ") + selected);
        }
    }
    // Two routes times two trust answers give four onboarding views. The fake is set before each
    // view is built, so its first look already finds the wanted state.
    for (InputAccessRoute route : {InputAccessRoute::x11Extensions, InputAccessRoute::uinput})
        for (bool trusted : {false, true}) {
            trust.access = route;
            trust.trusted = trusted;
            AccessibilityModalView view(trust, scheduler, {});
            view.show();
            found << foreignWords(shownTexts(&view), QStringLiteral("onboarding"));
        }

    QtDesktopShell shell(services);
    // The menus are created by these setup calls and must exist before statusMenu() and mainMenu()
    // are read below.
    shell.setupStatusItem();
    shell.setupStandardEditMenu();
    shell.showSettings(SettingsTab::general);
    found << foreignWords(menuTexts(shell.statusMenu()), QStringLiteral("status menu"));
    // Each entry of the menu bar must own a menu, because menuTexts dereferences the pointer it is
    // given.
    for (QAction* a : shell.mainMenu()->actions())
        found << foreignWords(menuTexts(a->menu()), QStringLiteral("main menu"));
    trust.trusted = true;
    shell.checkPermissions();
    // An alert raised by checkPermissions() is a top-level window, so it is looked up among the
    // application's own. Closing it keeps it from staying open into later tests.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            found << foreignWords({box->windowTitle(), box->text(), box->informativeText()}, QStringLiteral("alert"));
            box->close();
        }

    // These texts are read from their constants, so no failure has to be provoked to see them.
    // notEnoughSpace builds its text from a size, hence the sample argument.
    const QStringList messages{msg::whisper::modelLoad,
                               msg::whisper::detectorMissing,
                               msg::whisper::detectorLoad,
                               msg::whisper::detectionFailed,
                               msg::whisper::notReady,
                               msg::whisper::unsupportedLanguage,
                               msg::whisper::transcriptionFailed,
                               msg::whisper::audioPrepare,
                               msg::whisper::audioConvert,
                               msg::whisper::cannotKeepUp,
                               msg::models::downloading,
                               msg::models::verifying,
                               msg::models::complete,
                               msg::models::paused,
                               msg::models::serverFailed,
                               msg::models::incomplete,
                               msg::models::verificationFailed,
                               msg::models::notEnoughSpace(QStringLiteral("1 GB"))};
    found << foreignWords(messages, QStringLiteral("message"));
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

// What the system recogniser is on Linux is said where it is offered: offline, English only,
// PocketSphinx.
TEST_F(WordsOnScreen, SystemSpeechIsExplainedAsWhatItIs)
{
    // A downloaded model is installed and made active first, because the page words the system
    // choice as something to use "instead" of it.
    core.installModel(QStringLiteral("ggml-small.en-q5_1"));
    models.activate(QStringLiteral("ggml-small.en-q5_1"));
    SpeechModelsView page(models);
    page.show();
    // Joined with line breaks, so a phrase must stand whole within one text to be found, while the
    // separate facts below may be spread over several widgets. The search is case-sensitive.
    const QString all = shownTexts(&page).join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("Use System Speech instead")));
    for (const char* fact : {"PocketSphinx", "English only", "offline"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(fact))) << fact;
    EXPECT_TRUE(all.contains(QStringLiteral("Your voice. On this computer.")));
}

} // namespace
} // namespace kelto::test
