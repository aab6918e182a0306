#pragma once

#include "text/CustomWordsStore.h"
#include "ui/SettingsWidgets.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kelto {

class PreferencesStore;
class Scheduler;
class SpeechVocabulary;

// The user's own words on the Auto-Editing tab: rows of heard form → written form (the written
// form alone for a word to be spelled as given), added, edited in place, removed, searched, and
// imported from or exported to a plain UTF-8 file. Rows whose heard words the system recogniser
// lacks are marked, since it can never write them.
class CustomWordsSection : public settingsui::Section {
    Q_OBJECT
public:
    static constexpr int kHeardColumn = 0;
    static constexpr int kWrittenColumn = 1;
    static constexpr int kStatusColumn = 2;

    // `systemVocabulary` may be null: no row is then marked.
    CustomWordsSection(PreferencesStore& preferences, Scheduler& clock, const SpeechVocabulary* systemVocabulary,
                       QWidget* parent = nullptr);

    QLineEdit* heardField() const { return heard_; }
    QLineEdit* writtenField() const { return written_; }
    QPushButton* addButton() const { return add_; }
    QLineEdit* searchField() const { return search_; }
    QTableWidget* table() const { return table_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* messageLabel() const { return message_; }
    CustomWordsStore& store() { return store_; }

    // What the Import… and Export… buttons do once a file is chosen.
    void importFile(const QString& path);
    void exportFile(const QString& path);

private:
    void addFromFields();
    void removeSelected();
    void rebuild();
    void applyFilter();
    void cellEdited(int row, int column);
    void chooseImportFile();
    void chooseExportFile();

    CustomWordsStore store_;
    const SpeechVocabulary* systemVocabulary_;
    QLineEdit* heard_ = nullptr;
    QLineEdit* written_ = nullptr;
    QPushButton* add_ = nullptr;
    QLineEdit* search_ = nullptr;
    QTableWidget* table_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLabel* message_ = nullptr;
    bool rebuilding_ = false;
};

// The mark of a row the system recogniser cannot write.
QString notKnownToSystemSpeechText();

} // namespace kelto
