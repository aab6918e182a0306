/*
 * Builds the settings page for text clean-up and ties its controls to the preferences. A control
 * made here gets its stored value first and is connected afterwards, so setting it does not write
 * it back; from then on a change by the user goes straight to the store. The list of spoken
 * commands also follows the store: when the language preference changes, showCommandsFor fills it
 * again. The handlers hold the preferences by reference, so the store has to outlive the page.
 */
#include "ui/AutoEditSettingsPage.h"

#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "text/AppLanguage.h"
#include "text/LanguageDetectorService.h"
#include "text/SpokenCommands.h"
#include "ui/CustomWordsSection.h"
#include "ui/SettingsWidgets.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelto {

using namespace settingsui;

AutoEditSettingsPage::AutoEditSettingsPage(PreferencesStore& preferences, Scheduler& clock,
                                           const SpeechVocabulary* systemVocabulary, QWidget* parent)
    : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    auto* section = new Section(QStringLiteral("✦"), QStringLiteral("Speech Polishing"), this);
    // One row per check box: where to keep its pointer, which key to write, the value to start
    // with and the two texts. A further switch needs a row in the array below and a member for its
    // box.
    struct Switch {
        QCheckBox** box;
        QString key;
        bool value;
        QString title;
        QString note;
    };
    const Switch switches[] = {
        {&fillers_, prefkey::RemoveFillerWords, prefread::removeFillerWords(preferences),
         QStringLiteral("Strip Pure Filler Sounds ('um', 'uh', 'ah')"),
         QStringLiteral("Filters out acoustic hesitation noises without deleting real words.")},
        {&stutters_, prefkey::RemoveStutters, prefread::removeStutters(preferences),
         QStringLiteral("Eliminate Stutters & Word Repetitions ('the the' ➔ 'the')"),
         QStringLiteral("Detects accidental duplicate words and keeps clean text.")},
        {&capitalization_, prefkey::SmartCapitalization, prefread::smartCapitalization(preferences),
         QStringLiteral("Smart Capitalization & Contractions (I'm, I've, don't)"),
         QStringLiteral("Fixes lowercase 'i' and standard punctuation.")},
    };
    for (const auto& s : switches) {
        auto* box = monoCheckbox(s.title, section);
        box->setChecked(s.value);
        *s.box = box;
        section->body()->addWidget(box);
        section->body()->addWidget(note(s.note, section));
        // s refers to the local array, which is gone once the constructor returns, so the handler
        // gets its own copy of the key.
        const QString key = s.key;
        connect(box, &QCheckBox::toggled, this, [&preferences, key](bool on) { preferences.setBool(key, on); });
    }
    page->addWidget(section);

    auto* commands = new Section(QStringLiteral("⏎"), QStringLiteral("Spoken Commands"), this);
    // Short: a check box does not wrap, and the note below gives the examples.
    spokenCommands_ = monoCheckbox(QStringLiteral("Formatting Commands by Voice"), commands);
    spokenCommands_->setChecked(prefread::spokenFormattingCommands(preferences));
    commands->body()->addWidget(spokenCommands_);
    commands->body()->addWidget(note(QStringLiteral("Say 'new line', 'comma' or another command to write its mark. Say "
                                                    "'literal' before a command "
                                                    "to write its words instead. 'Scratch that' removes what you "
                                                    "said last, never what you typed."),
                                     commands));
    connect(spokenCommands_, &QCheckBox::toggled, this,
            [&preferences](bool on) { preferences.setBool(prefkey::SpokenFormattingCommands, on); });
    commandsLanguage_ = heading(QString(), commands);
    commandsLanguage_->setWordWrap(true); // long language names with the fallback remark
    commands->body()->addWidget(commandsLanguage_);
    commandsTable_ = new QTableWidget(0, 2, commands);
    commandsTable_->setHorizontalHeaderLabels({QStringLiteral("Say"), QStringLiteral("Writes")});
    commandsTable_->verticalHeader()->hide();
    // The columns share the width the page gives; long entries wrap onto more lines (and show
    // whole in their tooltips) rather than widening the page or scrolling sideways.
    commandsTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Row heights have to follow the wrapped text, or the extra lines would be cut off. The table
    // itself stays 200 pixels high and scrolls vertically.
    commandsTable_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    commandsTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commandsTable_->setWordWrap(true);
    commandsTable_->setTextElideMode(Qt::ElideRight);
    commandsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    commandsTable_->setSelectionMode(QAbstractItemView::NoSelection);
    commandsTable_->setFixedHeight(200);
    commands->body()->addWidget(commandsTable_);
    // Reads the preference anew at each call and is copied into the handler below, so the first
    // fill and the later ones choose the language in the same way. Without a stored choice the
    // page shows the commands for en-US.
    const auto locale = [&preferences] {
        return preferences.stringValue(prefkey::SelectedLanguageLocale).value_or(QStringLiteral("en-US"));
    };
    showCommandsFor(locale());
    // The signal carries the key that changed; the check keeps a change to another setting from
    // rebuilding the table.
    connect(&preferences, &PreferencesStore::valueChanged, this, [this, locale](const QString& key) {
        if (key == prefkey::SelectedLanguageLocale)
            showCommandsFor(locale());
    });
    page->addWidget(commands);

    customWords_ = new CustomWordsSection(preferences, clock, systemVocabulary, this);
    page->addWidget(customWords_);

    auto* command = new Section(QStringLiteral("⚙"), QStringLiteral("Post-Processing"), this);
    textCommand_ = monoCheckbox(QStringLiteral("Pass the text through a command"), command);
    textCommand_->setChecked(prefread::textCommandEnabled(preferences));
    command->body()->addWidget(textCommand_);
    command->body()->addWidget(
        note(QStringLiteral("After auto-editing, the text goes to the command's standard input and what it prints is "
                            "pasted. The command line is split into arguments; no shell runs unless you write one "
                            "(sh -c '...'). KELTO_LANGUAGE and KELTO_TARGET_APP tell it the dictation language and "
                            "the target application. If it fails, takes too long or prints nothing, the text is "
                            "pasted as dictated. Examples: share/doc/kelto/examples."),
             command));
    auto* form = new QFormLayout;
    commandLine_ = new QLineEdit(prefread::textCommandLine(preferences), command);
    commandLine_->setPlaceholderText(QStringLiteral("e.g. sed -e 's/teh/the/g'"));
    form->addRow(QStringLiteral("Program:"), commandLine_);
    timeLimit_ = new QSpinBox(command);
    // The range is set before the value because a new spin box stops at 99: a stored 300 would be
    // cut to 99. The cast drops fractions, so 7.5 shows as 7, and a value outside 1 to 600 shows
    // as the nearest limit. The stored number stays as it is until the box changes.
    timeLimit_->setRange(1, 600);
    timeLimit_->setSuffix(QStringLiteral(" s"));
    timeLimit_->setValue(static_cast<int>(prefread::textCommandTimeoutSeconds(preferences)));
    form->addRow(QStringLiteral("Time limit:"), timeLimit_);
    command->body()->addLayout(form);
    connect(textCommand_, &QCheckBox::toggled, this,
            [&preferences](bool on) { preferences.setBool(prefkey::TextCommandEnabled, on); });
    // textChanged fires at each keystroke, so the command line is stored as it is typed, with no
    // separate step to apply it.
    connect(commandLine_, &QLineEdit::textChanged, this,
            [&preferences](const QString& text) { preferences.setString(prefkey::TextCommandLine, text); });
    connect(timeLimit_, &QSpinBox::valueChanged, this,
            [&preferences](int seconds) { preferences.setReal(prefkey::TextCommandTimeoutSeconds, seconds); });
    page->addWidget(command);
    page->addStretch(1);
}

// Shows the table that forLocale returns, which may be for another language. The heading therefore
// compares the table's language with the first part of the locale: de-DE gives de, and if the
// table says en, the remark about English commands is added.
void AutoEditSettingsPage::showCommandsFor(const QString& locale)
{
    const SpokenCommandTable& table = SpokenCommandTable::forLocale(locale);
    // A locale that is not in the supported list is shown by its identifier.
    QString name = locale;
    for (const AppLanguage& language : LanguageDetectorService::supportedLanguages())
        if (language.id == locale)
            name = language.name;
    const bool own = table.language == locale.section(u'-', 0, 0).toLower();
    commandsLanguage_->setText(own ? QStringLiteral("Commands for %1").arg(name)
                                   : QStringLiteral("Commands for %1 (English commands)").arg(name));
    const auto rows = SpokenCommands::listing(table);
    // Lowering the row count deletes the surplus rows, and setItem deletes the item it replaces,
    // so the table can be refilled without clearing it first.
    commandsTable_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 2; ++c) {
            const QString& text = c == 0 ? rows[r].first : rows[r].second;
            auto* item = new QTableWidgetItem(text);
            item->setToolTip(text);
            commandsTable_->setItem(r, c, item);
        }
    }
}

} // namespace kelto
