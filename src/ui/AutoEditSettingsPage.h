#pragma once

#include <QWidget>

class QCheckBox;

namespace kelto {

class CustomWordsSection;
class PreferencesStore;
class SpeechVocabulary;

// Auto-Editing tab: the three polishing switches, then the user's own words. They only store
// their preferences; the controller reads them when it polishes a finished dictation.
class AutoEditSettingsPage : public QWidget {
    Q_OBJECT
public:
    // `systemVocabulary`: what the system recogniser can write; null when unknown.
    explicit AutoEditSettingsPage(PreferencesStore& preferences, const SpeechVocabulary* systemVocabulary = nullptr,
                                  QWidget* parent = nullptr);

    QCheckBox* removeFillerWordsCheckbox() const { return fillers_; }
    QCheckBox* removeStuttersCheckbox() const { return stutters_; }
    QCheckBox* smartCapitalizationCheckbox() const { return capitalization_; }
    CustomWordsSection* customWordsSection() const { return customWords_; }

private:
    QCheckBox* fillers_ = nullptr;
    QCheckBox* stutters_ = nullptr;
    QCheckBox* capitalization_ = nullptr;
    CustomWordsSection* customWords_ = nullptr;
};

} // namespace kelto
