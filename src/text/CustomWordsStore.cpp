/*
 * Keeps the custom word list in step across memory, the preferences and a compiled replacer.
 * Loading and setWords() rebuild the replacer. Finished text goes through it, and the rows it used
 * get a new time and are saved. Stored data that does not decode is moved to a backup key, so a
 * later save cannot overwrite it.
 */
#include "text/CustomWordsStore.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"

namespace kelto {

const QString CustomWordsStore::unreadableBackupKey = prefkey::CustomWordsV1 + QStringLiteral("_unreadable");

CustomWordsStore::CustomWordsStore(PreferencesStore& store, Scheduler& clock, QObject* parent)
    : QObject(parent), preferences_(store), clock_(clock)
{
    load();
    connect(&preferences_, &PreferencesStore::valueChanged, this, [this](const QString& key) {
        // store() and setAsideUnreadable() set isStoring_ so that their own writes do not cause a
        // reload here.
        if (key != prefkey::CustomWordsV1 || isStoring_)
            return;
        load();
        emit changed();
    });
}

double CustomWordsStore::now() const { return static_cast<double>(clock_.now().toMSecsSinceEpoch()) / 1000.0; }

void CustomWordsStore::load()
{
    QList<CustomWord> words;
    if (preferences_.hasStoredValue(prefkey::CustomWordsV1)) {
        const auto value = preferences_.object(prefkey::CustomWordsV1);
        const auto* data = value ? std::get_if<QByteArray>(&*value) : nullptr;
        auto decoded = data ? customwords::decode(*data) : std::nullopt;
        if (decoded)
            words = std::move(*decoded);
        else
            setAsideUnreadable();
    }
    words_ = std::move(words);
    replacer_ = std::make_shared<CustomWordReplacer>(words_);
}

void CustomWordsStore::setAsideUnreadable()
{
    const auto value = preferences_.object(prefkey::CustomWordsV1);
    if (!value)
        return;
    QString backupKey = unreadableBackupKey;
    // Finds the first free key, ending in _unreadable, then _unreadable_2, then _unreadable_3, so
    // older backups survive.
    for (int n = 2; preferences_.hasStoredValue(backupKey); ++n)
        backupKey = unreadableBackupKey + QLatin1Char('_') + QString::number(n);
    isStoring_ = true;
    preferences_.set(backupKey, *value);
    preferences_.remove(prefkey::CustomWordsV1);
    isStoring_ = false;
}

void CustomWordsStore::setWords(const QList<CustomWord>& words)
{
    QList<CustomWord> clean;
    for (const CustomWord& word : words) {
        if (auto c = customwords::cleaned(word))
            clean.append(*c);
    }
    // Merging into an empty list removes duplicate keys: the last row's content ends up at the
    // first one's position.
    QList<CustomWord> merged;
    customwords::merge(merged, clean);
    words_ = std::move(merged);
    replacer_ = std::make_shared<CustomWordReplacer>(words_);
    store();
    emit changed();
}

void CustomWordsStore::store()
{
    isStoring_ = true;
    if (words_.isEmpty())
        preferences_.remove(prefkey::CustomWordsV1);
    else
        preferences_.setData(prefkey::CustomWordsV1, customwords::encode(words_));
    isStoring_ = false;
}

QString CustomWordsStore::applyToFinishedText(const QString& text)
{
    auto result = replacer_->apply(text, std::nullopt);
    if (!result.used.empty()) {
        const double time = now();
        // The indices fit words_ because the replacer was built from it. No pattern depends on
        // lastUsed, so the replacer need not be rebuilt.
        for (const int i : result.used)
            words_[i].lastUsed = time;
        store();
        emit changed();
    }
    return result.text;
}

} // namespace kelto
