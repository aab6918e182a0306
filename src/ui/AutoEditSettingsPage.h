#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace kelto {

class CustomWordsSection;
class PreferencesStore;
class Scheduler;
class SpeechVocabulary;

// Auto-Editing tab: the three polishing switches, spoken commands with the list for the dictation
// language, the user's own words, and the text command. They only store their preferences; the
// recorder and the controller read them at each dictation.
class AutoEditSettingsPage : public QWidget {
    Q_OBJECT
public:
    // `systemVocabulary`: what the system recogniser can write; null when unknown.
    explicit AutoEditSettingsPage(PreferencesStore& preferences, Scheduler& clock,
                                  const SpeechVocabulary* systemVocabulary = nullptr, QWidget* parent = nullptr);

    QCheckBox* removeFillerWordsCheckbox() const { return fillers_; }
    QCheckBox* removeStuttersCheckbox() const { return stutters_; }
    QCheckBox* smartCapitalizationCheckbox() const { return capitalization_; }
    CustomWordsSection* customWordsSection() const { return customWords_; }
    QCheckBox* spokenCommandsCheckbox() const { return spokenCommands_; }
    // The commands of the dictation language: what to say, what it writes.
    QTableWidget* spokenCommandsTable() const { return commandsTable_; }
    QLabel* spokenCommandsLanguageLabel() const { return commandsLanguage_; }
    QCheckBox* textCommandCheckbox() const { return textCommand_; }
    QLineEdit* textCommandLineEdit() const { return commandLine_; }
    QSpinBox* textCommandTimeLimit() const { return timeLimit_; }

private:
    void showCommandsFor(const QString& locale);

    QCheckBox* fillers_ = nullptr;
    QCheckBox* stutters_ = nullptr;
    QCheckBox* capitalization_ = nullptr;
    CustomWordsSection* customWords_ = nullptr;
    QCheckBox* spokenCommands_ = nullptr;
    QLabel* commandsLanguage_ = nullptr;
    QTableWidget* commandsTable_ = nullptr;
    QCheckBox* textCommand_ = nullptr;
    QLineEdit* commandLine_ = nullptr;
    QSpinBox* timeLimit_ = nullptr;
};

} // namespace kelto
