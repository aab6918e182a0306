/*
 * Keeps the dictation history in memory, newest entry first, and mirrors it to the preferences
 * store as one JSON value. Loading happens once, in the constructor, and takes the current key or
 * else migrates the legacy one. Values that cannot be read are moved to a backup key before
 * anything is written over them. Adding and loading both prune by age and then save; pruning alone
 * changes only the list in memory.
 */
#include "history/DictationHistoryManager.h"

#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"

#include <QStringList>

namespace kelto {

const QString DictationHistoryManager::storageKey = QStringLiteral("DictationHistoryItems_v3_local");
const QString DictationHistoryManager::obsoleteEncryptedStorageKey =
    QStringLiteral("DictationHistoryItems_v2_encrypted");
const QString DictationHistoryManager::legacyStorageKey = QStringLiteral("DictationHistoryItems_v1");
const QString DictationHistoryManager::unreadableBackupKey =
    QStringLiteral("DictationHistoryItems_v3_local_unreadable");

namespace {

// The stored history under `key` when it is there and readable; `unreadable` tells which.
std::optional<QList<DictationHistoryItem>> readStored(const PreferencesStore& store, const QString& key,
                                                      bool& unreadable)
{
    // Without a result, false means nothing is stored under the key; true means the value has the
    // wrong type or does not decode.
    unreadable = false;
    const auto value = store.object(key);
    if (!value || !store.hasStoredValue(key))
        return std::nullopt;
    if (const auto* data = std::get_if<QByteArray>(&*value)) {
        if (auto items = DictationHistoryItem::decode(*data))
            return items;
    }
    unreadable = true;
    return std::nullopt;
}

} // namespace

DictationHistoryManager::DictationHistoryManager(PreferencesStore& store, Scheduler& clock, QObject* parent)
    : QObject(parent), store_(store), clock_(clock)
{
    loadHistory();
}

void DictationHistoryManager::setItems(QList<DictationHistoryItem> items)
{
    items_ = std::move(items);
    emit itemsChanged();
}

// Counts the steps from space to non-space, so runs of spaces add nothing: "one  two" gives 2.
qint64 DictationHistoryManager::wordCount(const QString& text)
{
    qint64 count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

void DictationHistoryManager::loadHistory()
{
    bool unreadable = false;
    if (auto items = readStored(store_, storageKey, unreadable)) {
        setItems(std::move(*items));
        pruneExpiredEntries();
        saveHistory();
        return;
    }
    // Has to come before the saves below, which write to this same key.
    if (unreadable)
        setAsideUnreadable(storageKey);

    bool legacyUnreadable = false;
    if (auto items = readStored(store_, legacyStorageKey, legacyUnreadable)) {
        setItems(std::move(*items));
        // Moves the entries to the current key and removes the legacy one.
        saveHistory();
    } else if (legacyUnreadable) {
        // The save below removes the legacy key, so the copy must be made first.
        setAsideUnreadable(legacyStorageKey);
    }
    pruneExpiredEntries();
    saveHistory();
}

void DictationHistoryManager::setAsideUnreadable(const QString& key)
{
    const auto value = store_.object(key);
    if (!value)
        return;
    QString backupKey = unreadableBackupKey;
    // Earlier backups are never overwritten: the first goes under the plain key, the next under
    // "_2", then "_3".
    for (int n = 2; store_.hasStoredValue(backupKey); ++n)
        backupKey = unreadableBackupKey + QLatin1Char('_') + QString::number(n);
    store_.set(backupKey, *value);
    store_.remove(key);
}

void DictationHistoryManager::addEntry(const QString& text)
{
    if (!prefread::historyEnabled(store_) || prefread::historyIncognitoMode(store_))
        return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    // Only the newest entry is compared, so A, B, A keeps all three. Normalising makes an accented
    // letter equal whether it is stored as one character or as a letter plus a combining mark.
    if (!items_.isEmpty() &&
        items_.first().text.normalized(QString::NormalizationForm_D) ==
            trimmed.normalized(QString::NormalizationForm_D))
        return;

    items_.prepend(DictationHistoryItem{QUuid::createUuid(), trimmed, DictationHistoryItem::timestampFor(clock_.now()),
                                        wordCount(trimmed)});
    pruneExpiredEntries();
    // New entries go in at the front, so cutting the end drops the ones added longest ago.
    if (items_.size() > maxHistoryCount)
        items_.resize(maxHistoryCount);
    emit itemsChanged();
    saveHistory();
}

// A retention below one day keeps everything. The caller has to save afterwards.
void DictationHistoryManager::pruneExpiredEntries()
{
    const qint64 days = prefread::historyRetentionDays(store_);
    if (days < 1)
        return;
    // Calendar days in the local time zone: across a daylight-saving change the cutoff keeps
    // its wall-clock time.
    const QDateTime cutoff = clock_.now().toLocalTime().addDays(-days);
    // A huge number of days can leave the range of dates; nothing is removed then.
    if (!cutoff.isValid())
        return;
    const double cutoffTimestamp = DictationHistoryItem::timestampFor(cutoff);
    // An entry exactly at the cutoff stays. With 7 days, at 09:00 on 10 March everything before
    // 09:00 on 3 March goes.
    const auto removed =
        items_.removeIf([&](const DictationHistoryItem& item) { return item.timestamp < cutoffTimestamp; });
    if (removed > 0)
        emit itemsChanged();
}

// An empty history encodes as "[]", which is not empty data, so it is stored too. The legacy key
// goes only after the current one is written.
void DictationHistoryManager::saveHistory()
{
    const QByteArray data = DictationHistoryItem::encode(items_);
    if (data.isEmpty())
        return;
    store_.setData(storageKey, data);
    store_.remove(legacyStorageKey);
}

// Removes the keys instead of saving an empty list. itemsChanged() goes out before the store is
// cleaned.
void DictationHistoryManager::clearAll()
{
    setItems({});
    store_.remove(storageKey);
    store_.remove(obsoleteEncryptedStorageKey);
    store_.remove(legacyStorageKey);
    // Clearing the history also drops any unreadable copies kept aside.
    const QStringList keys = store_.storedKeys();
    for (const QString& key : keys) {
        // The prefix matches the numbered backups as well as the first.
        if (key.startsWith(unreadableBackupKey))
            store_.remove(key);
    }
}

} // namespace kelto
