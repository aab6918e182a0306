#pragma once

#include <QWidget>

class QCheckBox;

namespace kelto {

class PreferencesStore;

// Auto-Editing tab: the three polishing switches. They only store their preferences; the
// controller reads them when it polishes a finished dictation.
class AutoEditSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit AutoEditSettingsPage(PreferencesStore& preferences, QWidget* parent = nullptr);

    QCheckBox* removeFillerWordsCheckbox() const { return fillers_; }
    QCheckBox* removeStuttersCheckbox() const { return stutters_; }
    QCheckBox* smartCapitalizationCheckbox() const { return capitalization_; }

private:
    QCheckBox* fillers_ = nullptr;
    QCheckBox* stutters_ = nullptr;
    QCheckBox* capitalization_ = nullptr;
};

} // namespace kelto
