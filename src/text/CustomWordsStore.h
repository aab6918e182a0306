#pragma once

#include "text/CustomWords.h"

#include <QObject>

#include <memory>

namespace kelto {

class PreferencesStore;
class Scheduler;

// The user's word list as kept in the preferences under "CustomWords_v1", with the replacement
// pass built from it. Every instance over the same store follows the stored list: a change made
// through one (the settings window) reaches the others (the dictation controller) through the
// store's change signal.
//
// A stored value that cannot be read is never dropped: it is moved under "CustomWords_v1_unreadable"
// (numbered when that is taken) and the list starts empty.
//
// Main thread only; replacer() hands out an immutable pass usable on any thread.
class CustomWordsStore : public QObject {
    Q_OBJECT
public:
    static const QString unreadableBackupKey;

    CustomWordsStore(PreferencesStore& store, Scheduler& clock, QObject* parent = nullptr);

    const QList<CustomWord>& words() const { return words_; }
    // Cleans every row (rows without a written form are dropped, a later row with the same heard
    // form replaces an earlier one), stores the list and announces the change.
    void setWords(const QList<CustomWord>& words);

    std::shared_ptr<const CustomWordReplacer> replacer() const { return replacer_; }
    // The pass over a finished dictation; the rows it used become the most recently used.
    QString applyToFinishedText(const QString& text);
    // The written forms for the offline recogniser, most recently used first.
    QStringList hintWords() const { return customwords::hintWords(words_); }

    // Seconds since the Unix epoch on the scheduler's wall clock.
    double now() const;

signals:
    void changed();

private:
    void load();
    void store();
    void setAsideUnreadable();

    PreferencesStore& preferences_;
    Scheduler& clock_;
    QList<CustomWord> words_;
    std::shared_ptr<const CustomWordReplacer> replacer_ = std::make_shared<CustomWordReplacer>();
    bool isStoring_ = false;
};

} // namespace kelto
