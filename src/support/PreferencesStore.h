#pragma once

#include "support/Scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace kelto {

// One stored value. The kinds stay distinct on disk and when read back.
using PreferenceValue = std::variant<bool, qint64, double, QString, QByteArray>;

// The per-user preferences: typed values by key, a registered-defaults layer that is consulted
// when the user has no value of their own and is never written, and removal.
//
// Persisted as one JSON file with mode 0600, replaced atomically (temporary file, fsync, rename)
// on a writer thread of its own: changes are kept in memory, where every read sees them at once,
// and reach the disk together kSaveDelaySeconds after the first of them, so a slider dragged
// across its range costs one write, not dozens. flush() (quitting, the destructor) writes what
// is left at once. A failed save is announced with saveFailed(). A file that cannot be read is
// moved aside under a dated name and the store starts empty; it is never silently overwritten.
//
// Main thread only.
class PreferencesWriter;

class PreferencesStore : public QObject {
    Q_OBJECT
public:
    // An in-memory store: nothing is read or written.
    PreferencesStore();
    // The store kept in `filePath`; the save delay runs on `scheduler`, which outlives the store.
    PreferencesStore(QString filePath, Scheduler& scheduler, QObject* parent = nullptr);
    // Writes the changes not yet on disk, and waits for them.
    ~PreferencesStore() override;

    // How long a change waits in memory for the ones that follow it before they are written.
    static constexpr double kSaveDelaySeconds = 0.5;

    // Where the application keeps its store: $XDG_CONFIG_HOME/Kelto/preferences.json.
    static QString defaultFilePath();

    // The raw value: the user's own, else the registered default, else none.
    std::optional<PreferenceValue> object(const QString& key) const;

    // Typed reads with the usual coercions between numbers, booleans and strings; absent keys
    // give false, 0, 0.0 and none.
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double realValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;

    // Typed reads that give `fallback` when the key is absent or holds another kind of value.
    bool boolOr(const QString& key, bool fallback) const;
    qint64 integerOr(const QString& key, qint64 fallback) const;
    double realOr(const QString& key, double fallback) const;
    QString stringOr(const QString& key, const QString& fallback) const;

    void set(const QString& key, const PreferenceValue& value);
    void setBool(const QString& key, bool value) { set(key, PreferenceValue(value)); }
    void setInteger(const QString& key, qint64 value) { set(key, PreferenceValue(value)); }
    void setReal(const QString& key, double value) { set(key, PreferenceValue(value)); }
    void setString(const QString& key, const QString& value) { set(key, PreferenceValue(value)); }
    void setData(const QString& key, const QByteArray& value) { set(key, PreferenceValue(value)); }
    void remove(const QString& key);

    void registerDefaults(const std::map<QString, PreferenceValue>& defaults);

    // The user's own keys (what is on disk), sorted.
    QStringList storedKeys() const;
    bool hasStoredValue(const QString& key) const { return values_.count(key) != 0; }

    QString filePath() const { return filePath_; }
    // Where an unreadable file was moved at load, if one was.
    QString setAsidePath() const { return setAsidePath_; }

    // Writes every change now and waits until the file holds them (or the write failed, which
    // is announced as for any save). True when the file holds every change.
    bool flush();
    // Whether changes are not on disk yet: waiting for the delay, being written, or failed.
    bool hasUnsavedChanges() const { return !filePath_.isEmpty() && savedGeneration_ != generation_; }

    // Serialisation of the on-disk form, public for tests.
    static QByteArray encode(const std::map<QString, PreferenceValue>& values);
    static std::optional<std::map<QString, PreferenceValue>> decode(const QByteArray& json, QString* error = nullptr);

signals:
    void valueChanged(const QString& key);
    // A save failed. `message` tells the user what happened; it comes once, until a save
    // succeeds again. The changes stay in effect and are written again with the next one.
    void saveFailed(const QString& message);

private:
    void load();
    void changed();
    // Hands the values to the writer unless it has them already.
    void startSave();
    void takeOutcome(quint64 generation, bool ok, const QString& error);

    QString filePath_;
    QString setAsidePath_;
    std::map<QString, PreferenceValue> values_;
    std::map<QString, PreferenceValue> defaults_;

    Scheduler* scheduler_ = nullptr; // none in memory
    TaskHandle saveTask_;
    quint64 generation_ = 0;      // counts the changes in memory
    quint64 handedOver_ = 0;      // the newest generation the writer has
    quint64 savedGeneration_ = 0; // the newest generation the file holds
    quint64 lastOutcome_ = 0;     // the newest generation whose write was taken note of
    bool saveFailing_ = false;
    std::atomic<bool> closing_{false};
    std::unique_ptr<PreferencesWriter> writer_; // made at the first save
};

} // namespace kelto
