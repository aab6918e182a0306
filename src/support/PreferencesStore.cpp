/*
 * Keeps typed preference values in memory and mirrors the user's own ones to a JSON file. Typed
 * reads go through object(), which looks in values_ first and defaults_ second. A change made with
 * set() or remove() raises generation_ and schedules startSave(), which hands a snapshot to the
 * PreferencesWriter; the result comes back through the scheduler to takeOutcome(). The counters
 * tell how far a change has got: generation_ for memory, handedOver_ for the writer,
 * savedGeneration_ for the file. An empty filePath_ switches all saving off.
 */
#include "support/PreferencesStore.h"

#include "support/AtomicFile.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/PreferencesWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>
#include <limits>
#include <utility>

namespace kelto {

namespace {

// decode() refuses every other number, so raising this makes load() set existing files aside
// unless decode() also learns to read the old layout.
constexpr int kFormatVersion = 1;

// Ignores case and surrounding space, so " Yes " gives true. Text outside the six words, such as
// "on" or "2", gives none, which boolValue() turns into false.
std::optional<bool> parseBoolString(const QString& s)
{
    const QString t = s.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Casting a double that qint64 cannot hold is undefined behaviour, so NaN and the far ends are
// dealt with before the cast.
qint64 clampToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // The bound lies a little below 2^63, about 9.223e18, so values between the two jump to the
    // limit: 9.21e18 gives 9223372036854775807.
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    // Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<qint64>(d);
}

} // namespace

PreferencesStore::PreferencesStore() = default;

// load() fills values_ directly, without changed() or a signal, so generation_ stays 0 and a
// freshly loaded store has nothing to save.
PreferencesStore::PreferencesStore(QString filePath, Scheduler& scheduler, QObject* parent)
    : QObject(parent), filePath_(std::move(filePath)), scheduler_(&scheduler)
{
    load();
}

PreferencesStore::~PreferencesStore()
{
    closing_.store(true); // the last write reports to nobody
    // The delayed save is not needed any more: startSave() is called here directly and hands over
    // whatever the writer does not have yet.
    saveTask_.cancel();
    startSave();
    // Without a writer no save was ever started, so there is no result to look at.
    if (writer_) {
        const PreferencesWriter::Outcome outcome = writer_->waitFor(handedOver_);
        if (!outcome.ok)
            qCWarning(lcStartup).noquote() << "Cannot save preferences to" << filePath_ << ":" << outcome.error;
        // Joins the writer's thread while closing_, which its callback reads, still exists.
        writer_.reset();
    }
}

QString PreferencesStore::defaultFilePath()
{
    // The generic location carries no application name, so the folder is added here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/Kelto/preferences.json");
}

// A stored value hides the registered default even when its kind is not the one asked for. With a
// default of integer 30 and a stored string "30", integerOr(key, 7) gives 7, not 30.
std::optional<PreferenceValue> PreferencesStore::object(const QString& key) const
{
    if (auto it = values_.find(key); it != values_.end())
        return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end())
        return it->second;
    return std::nullopt;
}

// Non-zero numbers count as true, so 0.5 does; bytes and unrecognised text count as false.
bool PreferencesStore::boolValue(const QString& key) const
{
    const auto v = object(key);
    if (!v)
        return false;
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>)
                return x;
            else if constexpr (std::is_same_v<T, qint64>)
                return x != 0;
            else if constexpr (std::is_same_v<T, double>)
                return x != 0.0;
            else if constexpr (std::is_same_v<T, QString>)
                return parseBoolString(x).value_or(false);
            else
                return false;
        },
        *v);
}

// Reads any kind as a whole number: true gives 1, a real loses its fraction, and bytes give 0.
qint64 PreferencesStore::integerValue(const QString& key) const
{
    const auto v = object(key);
    if (!v)
        return 0;
    return std::visit(
        [](const auto& x) -> qint64 {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>)
                return x ? 1 : 0;
            else if constexpr (std::is_same_v<T, qint64>)
                return x;
            else if constexpr (std::is_same_v<T, double>)
                return clampToInt64(x);
            else if constexpr (std::is_same_v<T, QString>) {
                bool ok = false;
                // Tried before the real parse so that long integers keep all their digits:
                // "9007199254740993" would come out of a double as 9007199254740992.
                const qint64 n = x.trimmed().toLongLong(&ok);
                if (ok)
                    return n;
                // Catches text that is a number but not a plain integer: "2.9" gives 2 and "1e3"
                // gives 1000.
                const double d = x.trimmed().toDouble(&ok);
                return ok ? clampToInt64(d) : 0;
            } else
                return 0;
        },
        *v);
}

// An integer beyond 2^53 may be rounded here, since a double cannot hold each of them.
double PreferencesStore::realValue(const QString& key) const
{
    const auto v = object(key);
    if (!v)
        return 0.0;
    return std::visit(
        [](const auto& x) -> double {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>)
                return x ? 1.0 : 0.0;
            else if constexpr (std::is_same_v<T, qint64>)
                return static_cast<double>(x);
            else if constexpr (std::is_same_v<T, double>)
                return x;
            else if constexpr (std::is_same_v<T, QString>) {
                bool ok = false;
                // QString parses in the C locale whatever the user's settings: "0.5" gives 0.5,
                // while "0,5" fails and gives 0.0.
                const double d = x.trimmed().toDouble(&ok);
                return ok ? d : 0.0;
            } else
                return 0.0;
        },
        *v);
}

// Numbers are turned into text, but booleans and bytes give none.
std::optional<QString> PreferencesStore::stringValue(const QString& key) const
{
    const auto v = object(key);
    if (!v)
        return std::nullopt;
    if (const auto* s = std::get_if<QString>(&*v))
        return *s;
    if (const auto* n = std::get_if<qint64>(&*v))
        return QString::number(*n);
    // Seventeen significant digits are enough to read the same double back, at the price of longer
    // text: 0.1 becomes "0.10000000000000001".
    if (const auto* d = std::get_if<double>(&*v))
        return QString::number(*d, 'g', 17);
    return std::nullopt;
}

std::optional<QByteArray> PreferencesStore::dataValue(const QString& key) const
{
    const auto v = object(key);
    if (!v)
        return std::nullopt;
    if (const auto* d = std::get_if<QByteArray>(&*v))
        return *d;
    return std::nullopt;
}

// No coercion: a stored integer 1 gives the fallback here, while boolValue() gives true.
bool PreferencesStore::boolOr(const QString& key, bool fallback) const
{
    const auto v = object(key);
    // The pointer refers into the local copy v, so v has to stay in scope until the value is
    // returned.
    if (const auto* b = v ? std::get_if<bool>(&*v) : nullptr)
        return *b;
    return fallback;
}

// A stored real gives the fallback even when it is whole, such as 3.0.
qint64 PreferencesStore::integerOr(const QString& key, qint64 fallback) const
{
    const auto v = object(key);
    if (const auto* n = v ? std::get_if<qint64>(&*v) : nullptr)
        return *n;
    return fallback;
}

double PreferencesStore::realOr(const QString& key, double fallback) const
{
    const auto v = object(key);
    if (!v)
        return fallback;
    if (const auto* d = std::get_if<double>(&*v))
        return *d;
    // An integer is accepted as well, so a value stored as 1 reads as 1.0 instead of the fallback.
    if (const auto* n = std::get_if<qint64>(&*v))
        return static_cast<double>(*n);
    return fallback;
}

// A stored empty string is a value like any other and is returned, not replaced by the fallback.
QString PreferencesStore::stringOr(const QString& key, const QString& fallback) const
{
    const auto v = object(key);
    if (const auto* s = v ? std::get_if<QString>(&*v) : nullptr)
        return *s;
    return fallback;
}

// The old value is not compared: setting the same value again still counts as a change, schedules
// a save and emits the signal.
void PreferencesStore::set(const QString& key, const PreferenceValue& value)
{
    values_[key] = value;
    // Counted before the signal, so a slot that asks hasUnsavedChanges() or calls flush() already
    // finds this change included.
    changed();
    emit valueChanged(key);
}

// Afterwards reads of the key fall through to its registered default, if there is one. Removing an
// absent key neither saves nor signals.
void PreferencesStore::remove(const QString& key)
{
    if (values_.erase(key) == 0)
        return;
    changed();
    emit valueChanged(key);
}

// Merges into the defaults already there; a later registration of the same key wins. Nothing is
// signalled or saved.
void PreferencesStore::registerDefaults(const std::map<QString, PreferenceValue>& defaults)
{
    for (const auto& [key, value] : defaults)
        defaults_[key] = value;
}

QStringList PreferencesStore::storedKeys() const
{
    QStringList keys;
    // The map iterates in key order, which is what makes the result sorted.
    for (const auto& [key, value] : values_)
        keys << key;
    return keys;
}

// On disk: {"format":1,"values":{"Key":{"bool":true}, "Other":{"data":"<base64>"}, ...}}.
// One member per entry names its kind, so an integer never comes back as a real.
QByteArray PreferencesStore::encode(const std::map<QString, PreferenceValue>& values)
{
    // Works on the passed map alone and touches no member, so the writer's thread can run it on a
    // snapshot while the store changes.
    QJsonObject entries;
    for (const auto& [key, value] : values) {
        QJsonObject entry;
        std::visit(
            [&entry](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool>)
                    entry.insert(QStringLiteral("bool"), x);
                else if constexpr (std::is_same_v<T, qint64>)
                    // As a string: JSON numbers lose integers above 2^53.
                    entry.insert(QStringLiteral("integer"), QString::number(x));
                else if constexpr (std::is_same_v<T, double>) {
                    // JSON has no NaN or infinity, so these go out as text such as "inf", which
                    // decode() accepts for a real.
                    if (std::isfinite(x))
                        entry.insert(QStringLiteral("real"), x);
                    else
                        entry.insert(QStringLiteral("real"), QString::number(x));
                } else if constexpr (std::is_same_v<T, QString>)
                    entry.insert(QStringLiteral("string"), x);
                else
                    entry.insert(QStringLiteral("data"), QString::fromLatin1(x.toBase64()));
            },
            value);
        entries.insert(key, entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormatVersion);
    root.insert(QStringLiteral("values"), entries);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// All or nothing: one bad entry rejects the whole input. A partial result would let the next save
// replace the file with only the entries that were understood.
std::optional<std::map<QString, PreferenceValue>> PreferencesStore::decode(const QByteArray& json, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<std::map<QString, PreferenceValue>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    // A missing or non-numeric format becomes -1 and is refused like any other unknown one.
    if (root.value(QStringLiteral("format")).toInt(-1) != kFormatVersion)
        return fail(QStringLiteral("unknown format"));
    const QJsonValue valuesJson = root.value(QStringLiteral("values"));
    if (!valuesJson.isObject())
        return fail(QStringLiteral("no values"));

    std::map<QString, PreferenceValue> values;
    const QJsonObject entries = valuesJson.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Exactly one member is required, which also makes entry.begin() below valid; {} and an
        // entry with two kinds are both refused.
        if (!it.value().isObject() || it.value().toObject().size() != 1)
            return fail(QStringLiteral("bad entry for %1").arg(it.key()));
        const QJsonObject entry = it.value().toObject();
        const QString kind = entry.begin().key();
        const QJsonValue v = entry.begin().value();
        // The kind's name and the JSON type must both fit. {"bool":"true"} and {"integer":5} match
        // no branch and end as bad entries.
        if (kind == QLatin1String("bool") && v.isBool()) {
            values.emplace(it.key(), v.toBool());
        } else if (kind == QLatin1String("integer") && v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("bad integer for %1").arg(it.key()));
            values.emplace(it.key(), n);
        } else if (kind == QLatin1String("real") && (v.isDouble() || v.isString())) {
            // Starts as true because a JSON number needs no parsing; only the text form can fail.
            bool ok = true;
            const double d = v.isDouble() ? v.toDouble() : v.toString().toDouble(&ok);
            if (!ok)
                return fail(QStringLiteral("bad real for %1").arg(it.key()));
            values.emplace(it.key(), d);
        } else if (kind == QLatin1String("string") && v.isString()) {
            values.emplace(it.key(), v.toString());
        } else if (kind == QLatin1String("data") && v.isString()) {
            // Without the abort option Qt skips invalid characters, and a damaged entry would come
            // back as different bytes instead of an error.
            const auto decoded =
                QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("bad data for %1").arg(it.key()));
            values.emplace(it.key(), *decoded);
        } else {
            return fail(QStringLiteral("bad entry for %1").arg(it.key()));
        }
    }
    return values;
}

void PreferencesStore::load()
{
    if (filePath_.isEmpty())
        return;
    QFile file(filePath_);
    // No file yet is the normal first start: the store stays empty and the path is kept for the
    // first save.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStartup).noquote() << "Cannot read preferences" << filePath_ << ":" << file.errorString();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QString error;
    if (auto decoded = decode(bytes, &error)) {
        values_ = std::move(*decoded);
        return;
    }
    // Keep the unreadable file for the user and start afresh.
    const QString aside = setCorruptFileAside(filePath_);
    // filePath_ stays set in this case, so the next save creates a new file at the usual place.
    if (!aside.isEmpty()) {
        setAsidePath_ = aside;
        qCWarning(lcStartup).noquote() << "Preferences file" << filePath_ << "could not be read (" << error
                                       << "); moved aside to" << aside << "and starting with empty preferences";
    } else {
        qCWarning(lcStartup).noquote() << "Preferences file" << filePath_ << "could not be read (" << error
                                       << ") nor moved aside; changes will not be saved this session";
        filePath_.clear(); // never overwrite what we could not read
    }
}

void PreferencesStore::changed()
{
    ++generation_;
    // A pending save picks up later changes by itself: changes at 0, 0.2 and 0.4 seconds all leave
    // in the write at 0.5. Once that task has started it is no longer pending, and the next change
    // schedules another.
    if (filePath_.isEmpty() || saveTask_.isPending())
        return;
    // Not pushed back by later changes: a value is on disk at most this long after it was set.
    saveTask_ = scheduler_->postAfter(this, kSaveDelaySeconds, [this] { startSave(); });
}

void PreferencesStore::startSave()
{
    if (filePath_.isEmpty() || handedOver_ == generation_)
        return;
    // Created on demand, so a store that is only read never starts a thread.
    if (!writer_) {
        // The writer ends in the destructor before this object goes, so its reports may name it.
        writer_ = std::make_unique<PreferencesWriter>(filePath_, [this, scheduler = scheduler_] {
            // This callback runs on the writer's thread, which is why closing_ is atomic.
            if (closing_.load())
                return;
            // The counters and signals belong to the main thread, so the result is fetched and
            // handled there.
            scheduler->post(this, [this] {
                const PreferencesWriter::Outcome outcome = writer_->lastOutcome();
                takeOutcome(outcome.generation, outcome.ok, outcome.error);
            });
        });
    }
    handedOver_ = generation_;
    // Qt's values are shared, not copied: the snapshot costs a map of references.
    writer_->write(generation_, [values = values_] { return encode(values); });
}

bool PreferencesStore::flush()
{
    saveTask_.cancel();
    startSave();
    // A store without a file never gets a writer and reports true here.
    if (!writer_ || savedGeneration_ == generation_)
        return true;
    const PreferencesWriter::Outcome outcome = writer_->waitFor(handedOver_);
    // Taken directly because this thread was blocked and could not run the posted report. When
    // that report runs later, takeOutcome() ignores it as already seen.
    takeOutcome(outcome.generation, outcome.ok, outcome.error);
    return savedGeneration_ == generation_;
}

// Records how far the file has caught up. If generation 5 was written while memory is at 7,
// savedGeneration_ becomes 5 and hasUnsavedChanges() stays true.
void PreferencesStore::takeOutcome(quint64 generation, bool ok, const QString& error)
{
    if (generation <= lastOutcome_)
        return;
    lastOutcome_ = generation;
    if (ok) {
        savedGeneration_ = generation;
        // Reads and clears the flag in one step, so the message appears only for the first success
        // after a failure.
        if (std::exchange(saveFailing_, false))
            qCInfo(lcStartup).noquote() << "Preferences saved to" << filePath_ << "again";
        return;
    }
    qCWarning(lcStartup).noquote() << "Cannot save preferences to" << filePath_ << ":" << error;
    // The newest values are not on disk: the next change or flush hands them over again.
    if (handedOver_ == generation)
        handedOver_ = savedGeneration_;
    // Emitted last, when the counters are settled, so a slot may call back into the store.
    if (!std::exchange(saveFailing_, true))
        emit saveFailed(msg::launch::settingsNotSaved(QDir::toNativeSeparators(filePath_), error));
}

} // namespace kelto
