#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <variant>

namespace kelto {

// One stored value. The kinds stay distinct on disk and when read back.
using PreferenceValue = std::variant<bool, qint64, double, QString, QByteArray>;

// The per-user preferences: typed values by key, a registered-defaults layer that is consulted
// when the user has no value of their own and is never written, and removal.
//
// Persisted as one JSON file, replaced atomically on every change (temporary file, fsync,
// rename) with mode 0600. A file that cannot be read is moved aside under a dated name and the
// store starts empty; it is never silently overwritten.
//
// Main thread only.
class PreferencesStore : public QObject {
    Q_OBJECT
public:
    // An in-memory store when filePath is empty.
    explicit PreferencesStore(QString filePath = {}, QObject* parent = nullptr);
    ~PreferencesStore() override;

    // The application's store, under $XDG_CONFIG_HOME/Kelto/preferences.json. Created on first use.
    static PreferencesStore& standard();
    // For tests and for the duplicate-instance path: replace the shared store.
    static void setStandard(PreferencesStore* store);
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

    // Serialisation of the on-disk form, public for tests.
    static QByteArray encode(const std::map<QString, PreferenceValue>& values);
    static std::optional<std::map<QString, PreferenceValue>> decode(const QByteArray& json, QString* error = nullptr);

signals:
    void valueChanged(const QString& key);

private:
    void load();
    void save();

    QString filePath_;
    QString setAsidePath_;
    std::map<QString, PreferenceValue> values_;
    std::map<QString, PreferenceValue> defaults_;
};

} // namespace kelto
