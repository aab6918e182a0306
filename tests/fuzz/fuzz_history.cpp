// Random stored histories through the history reader and the manager that loads them: raw
// bytes, and well-formed lists built from the input and then damaged, under the current key,
// the legacy key, or as a value of the wrong kind; with random retention settings. Fails on
// any crash or sanitizer report, on a list that does not read back once written, and when
// data that cannot be read is not kept aside unchanged.
//
//   build-fuzz/tests/fuzz_history -runs=1000000 corpus/
#include "FuzzFiles.h"
#include "VirtualScheduler.h"
#include "history/DictationHistoryManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

using kelto::DictationHistoryItem;
using kelto::DictationHistoryManager;
using kelto::PreferencesStore;
using kelto::PreferenceValue;

void require(bool condition, const char* what)
{
    if (!condition)
        kelto::fuzz::fail("fuzz_history", what);
}

QJsonValue takeMember(FuzzedDataProvider& input, int kind)
{
    switch (input.ConsumeIntegralInRange<int>(0, 7) == 0 ? 4 : kind) {
    case 0: { // id
        if (input.ConsumeBool())
            return QUuid::createUuidV5(QUuid(), QByteArray::number(input.ConsumeIntegral<quint32>()))
                .toString(QUuid::WithoutBraces)
                .toUpper();
        return QString::fromUtf8(input.ConsumeRandomLengthString(40));
    }
    case 1: // text
        return QString::fromUtf8(input.ConsumeRandomLengthString(60));
    case 2: // timestamp
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            return input.ConsumeFloatingPoint<double>();
        case 1:
            return input.ConsumeFloatingPointInRange<double>(7.0e8, 8.5e8); // around now
        default:
            return static_cast<double>(input.ConsumeIntegral<qint64>());
        }
    case 3: // wordCount
        return input.ConsumeBool() ? QJsonValue(input.ConsumeIntegral<qint64>())
                                   : QJsonValue(input.ConsumeFloatingPoint<double>());
    default: // the wrong type
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return QJsonValue(QJsonValue::Null);
        case 1:
            return input.ConsumeBool();
        case 2:
            return QJsonArray{1};
        default:
            return QString::number(input.ConsumeIntegral<int>());
        }
    }
}

// A list in the stored layout with members drawn from the input (some missing or mistyped).
QByteArray buildList(FuzzedDataProvider& input)
{
    static const std::array<const char*, 4> names{"id", "text", "timestamp", "wordCount"};
    QJsonArray array;
    const int count = input.ConsumeIntegralInRange<int>(0, input.ConsumeBool() ? 4 : 320);
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        QJsonObject object;
        for (int m = 0; m < 4; ++m) {
            if (input.ConsumeIntegralInRange<int>(0, 15) != 0)
                object.insert(QLatin1String(names[m]), takeMember(input, m));
        }
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            object.insert(QStringLiteral("extra"), 1);
        array.append(input.ConsumeIntegralInRange<int>(0, 31) == 0 ? QJsonValue(2) : QJsonValue(object));
    }
    QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0)
        bytes.truncate(input.ConsumeIntegralInRange<qsizetype>(0, bytes.size()));
    return bytes;
}

// Fills `to` with what `from` would read back from its file.
void loadFileForm(const PreferencesStore& from, PreferencesStore& to)
{
    std::map<QString, PreferenceValue> values;
    for (const QString& key : from.storedKeys())
        values.emplace(key, *from.object(key));
    const auto decoded = PreferencesStore::decode(PreferencesStore::encode(values));
    require(decoded.has_value(), "the store could not read its own file");
    for (const auto& [key, value] : *decoded)
        to.set(key, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kelto::test::VirtualScheduler* clock = [] {
        auto* scheduler = new kelto::test::VirtualScheduler;
        return scheduler;
    }();
    clock->setWallClock(QDateTime::fromSecsSinceEpoch(1781000000).toUTC());

    FuzzedDataProvider input(data, size);
    const int where = input.ConsumeIntegralInRange<int>(0, 3); // current key, legacy, both, wrong kind
    const qint64 retention =
        input.ConsumeBool() ? input.ConsumeIntegral<qint64>() : input.ConsumeIntegralInRange<qint64>(-1, 100);
    const QByteArray bytes =
        input.ConsumeBool() ? buildList(input) : QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());

    // What is read can be written and read back; writing it again gives the same bytes.
    const auto decoded = DictationHistoryItem::decode(bytes);
    if (decoded) {
        const QByteArray encoded = DictationHistoryItem::encode(*decoded);
        const auto again = DictationHistoryItem::decode(encoded);
        require(again && again->size() == decoded->size(), "a decoded list does not read back once written");
        require(DictationHistoryItem::encode(*again) == encoded, "a list changed when written and read again");
        for (const auto& item : *decoded)
            item.date();
    }

    // Through the manager, over a store as it comes back from its file.
    PreferencesStore setup;
    setup.setInteger(kelto::prefkey::HistoryRetentionDays, retention);
    if (where == 0 || where == 2)
        setup.setData(DictationHistoryManager::storageKey, bytes);
    if (where == 1 || where == 2)
        setup.setData(DictationHistoryManager::legacyStorageKey, bytes);
    if (where == 3)
        setup.setString(DictationHistoryManager::storageKey, QString::fromUtf8(bytes));
    PreferencesStore store;
    loadFileForm(setup, store);
    DictationHistoryManager history(store, *clock);
    require(history.items().size() <= (decoded ? decoded->size() : 0), "entries appeared from nowhere");
    if (decoded && where != 3 && retention < 1)
        require(history.items() == *decoded, "a readable list was not loaded whole");

    // Unreadable data is kept aside, byte for byte.
    if (!decoded || where == 3) {
        const auto kept = store.object(DictationHistoryManager::unreadableBackupKey);
        require(kept.has_value(), "unreadable history was dropped");
        if (where == 3)
            require(kept == PreferenceValue(QString::fromUtf8(bytes)), "the kept value differs");
        else
            require(kept == PreferenceValue(bytes), "the kept value differs");
    }

    // Whatever was loaded is saved readable, and survives a fresh load.
    history.addEntry(QStringLiteral("one more"));
    const auto stored = store.dataValue(DictationHistoryManager::storageKey);
    require(stored && DictationHistoryItem::decode(*stored) == history.items(), "the saved list does not read back");
    PreferencesStore reopened;
    loadFileForm(store, reopened);
    DictationHistoryManager reloaded(reopened, *clock);
    require(reloaded.items() == history.items(), "the saved list differs after a fresh load");
    require(!history.items().isEmpty() && history.items().first().text == QLatin1String("one more"), "entry lost");
    return 0;
}
