#pragma once

#include "history/DictationHistoryItem.h"

#include <QList>
#include <QObject>
#include <QString>

namespace kelto {

class PreferencesStore;
class Scheduler;

// The stored list of pasted dictations, newest first, at most 300, kept in the preferences
// store under "DictationHistoryItems_v3_local". Main thread only; "now" is the given scheduler's
// wall clock.
//
// Stored data that cannot be read is never dropped: before anything is written over it, its
// raw value is moved under a backup key (the storage key plus "_unreadable", numbered when that
// is taken), where it stays until the user clears the history.
class DictationHistoryManager : public QObject {
    Q_OBJECT
public:
    static constexpr int maxHistoryCount = 300;
    static const QString storageKey;
    static const QString obsoleteEncryptedStorageKey;
    static const QString legacyStorageKey;
    static const QString unreadableBackupKey;

    // Loads the history at once.
    DictationHistoryManager(PreferencesStore& store, Scheduler& clock, QObject* parent = nullptr);

    const QList<DictationHistoryItem>& items() const { return items_; }
    // For deletions by the settings window; call saveHistory() afterwards.
    void setItems(QList<DictationHistoryItem> items);

    void addEntry(const QString& text);
    void pruneExpiredEntries();
    void saveHistory();
    void clearAll();
    void loadHistory();

    // Words of `text`: the non-empty pieces between white space and line breaks.
    static qint64 wordCount(const QString& text);

signals:
    void itemsChanged();

private:
    void setAsideUnreadable(const QString& key);

    PreferencesStore& store_;
    Scheduler& clock_;
    QList<DictationHistoryItem> items_;
};

} // namespace kelto
