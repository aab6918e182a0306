#pragma once

#include "history/DictationHistoryItem.h"
#include "support/Scheduler.h"

#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelto {

class DictationHistoryManager;
class PreferencesStore;

// History tab: privacy and retention switches, the searchable list of past dictations with copy
// and delete, and clearing.
class HistorySettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCopiedMarkSeconds = 1.5;

    HistorySettingsPage(PreferencesStore& preferences, DictationHistoryManager& history, Scheduler& scheduler,
                        QWidget* parent = nullptr);

    // Items whose text contains the trimmed query, case-insensitively; all when it is blank.
    static QList<DictationHistoryItem> filtered(const QList<DictationHistoryItem>& items, const QString& query);
    // "5 min. ago", "in 2 hr.", "3 days ago" ...
    static QString relativeDateText(const QDateTime& date, const QDateTime& now);
    static QString emptyText(const QString& query);
    // The line under a row's text: relative time, then "• date time • N words".
    static QString detailText(const DictationHistoryItem& item, const QDateTime& now);

    QCheckBox* historyEnabledCheckbox() const { return enabled_; }
    QCheckBox* incognitoCheckbox() const { return incognito_; }
    QComboBox* retentionPicker() const { return retention_; }
    QPushButton* clearHistoryButton() const { return clear_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* emptyLabel() const { return empty_; }
    // The rows shown, in order.
    QList<QUuid> shownItemIds() const;
    // A row's copy and delete buttons.
    QPushButton* copyButton(const QUuid& id) const;
    QPushButton* deleteButton(const QUuid& id) const;
    std::optional<QUuid> lastCopiedId() const { return lastCopiedId_; }

    void copyItem(const DictationHistoryItem& item);

private:
    void rebuildList();
    void updateCopyButtons();

    PreferencesStore& preferences_;
    DictationHistoryManager& history_;
    Scheduler& scheduler_;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* incognito_ = nullptr;
    QComboBox* retention_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::optional<QUuid> lastCopiedId_;
};

} // namespace kelto
