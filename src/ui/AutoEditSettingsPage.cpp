#include "ui/AutoEditSettingsPage.h"

#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "ui/CustomWordsSection.h"
#include "ui/SettingsWidgets.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace kelto {

using namespace settingsui;

AutoEditSettingsPage::AutoEditSettingsPage(PreferencesStore& preferences, const SpeechVocabulary* systemVocabulary,
                                           QWidget* parent)
    : QWidget(parent)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    auto* section = new Section(QStringLiteral("✦"), QStringLiteral("Speech Polishing"), this);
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
        const QString key = s.key;
        connect(box, &QCheckBox::toggled, this, [&preferences, key](bool on) { preferences.setBool(key, on); });
    }
    page->addWidget(section);
    customWords_ = new CustomWordsSection(preferences, systemVocabulary, this);
    page->addWidget(customWords_);
    page->addStretch(1);
}

} // namespace kelto
