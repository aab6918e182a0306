// Random preferences files through the store's reader: raw bytes, and well-formed files built
// from the input and then damaged. Fails on any crash or sanitizer report, on a value that does
// not survive being written and read again, and when a file that cannot be read is not set
// aside byte for byte, or is written over.
//
//   build-fuzz/tests/fuzz_preferences -runs=1000000 corpus/
#include "FuzzFiles.h"
#include "VirtualScheduler.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <limits>

namespace {

using kelto::PreferencesStore;
using kelto::PreferenceValue;

void require(bool condition, const char* what)
{
    if (!condition)
        kelto::fuzz::fail("fuzz_preferences", what);
}

// Keys the application reads, so the typed reads meet odd values under real names.
const std::array<QString, 8>& knownKeys()
{
    static const std::array<QString, 8> keys{kelto::prefkey::HistoryEnabled,
                                             kelto::prefkey::HistoryRetentionDays,
                                             kelto::prefkey::MicrophoneSensitivity,
                                             kelto::prefkey::SelectedMicrophoneID,
                                             kelto::prefkey::HotkeyMode,
                                             kelto::prefkey::AppearanceMode,
                                             kelto::prefkey::EnableVoiceIsolation,
                                             QString()};
    return keys;
}

QJsonValue takeScalar(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        return input.ConsumeBool();
    case 1:
        return input.ConsumeFloatingPoint<double>();
    case 2:
        return QString::number(input.ConsumeIntegral<qint64>());
    case 3: // numbers written the ways people and other programs write them
        return QString::fromLatin1(std::array{"nan", "inf", "-inf", "1e400", "0x10", " 12 ", "", "9223372036854775808",
                                              "-9223372036854775809", "1.5", "true",
                                              "yes"}[input.ConsumeIntegralInRange<size_t>(0, 11)]);
    case 4:
        return QString::fromUtf8(input.ConsumeRandomLengthString(40));
    case 5:
        return QJsonValue(QJsonValue::Null);
    default:
        return QJsonObject{};
    }
}

// A file in the store's layout, with kinds and values drawn from the input (many not valid).
QByteArray buildFile(FuzzedDataProvider& input)
{
    static const std::array<const char*, 7> kinds{"bool", "integer", "real", "string", "data", "other", ""};
    QJsonObject values;
    const int entries = input.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < entries; ++i) {
        const QString key = input.ConsumeBool()
            ? knownKeys()[input.ConsumeIntegralInRange<size_t>(0, knownKeys().size() - 1)]
            : QString::fromUtf8(input.ConsumeRandomLengthString(12));
        QJsonObject entry;
        const int members = input.ConsumeIntegralInRange<int>(0, 3) == 0 ? input.ConsumeIntegralInRange<int>(0, 2) : 1;
        for (int m = 0; m < members; ++m) {
            const QString kind = QString::fromLatin1(kinds[input.ConsumeIntegralInRange<size_t>(0, kinds.size() - 1)]);
            entry.insert(kind,
                         kind == QLatin1String("data") && input.ConsumeBool()
                             ? QJsonValue(QString::fromLatin1(input.ConsumeRandomLengthString(24).c_str()))
                             : takeScalar(input));
        }
        values.insert(key, entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"),
                input.ConsumeIntegralInRange<int>(0, 8) == 0 ? takeScalar(input) : QJsonValue(1));
    if (input.ConsumeIntegralInRange<int>(0, 8) != 0)
        root.insert(QStringLiteral("values"), values);
    QByteArray bytes =
        QJsonDocument(root).toJson(input.ConsumeBool() ? QJsonDocument::Compact : QJsonDocument::Indented);
    // Damage: cut short (as a torn write would), or overwrite a byte.
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        bytes.truncate(input.ConsumeIntegralInRange<qsizetype>(0, bytes.size()));
        break;
    case 1:
        if (!bytes.isEmpty())
            bytes[input.ConsumeIntegralInRange<qsizetype>(0, bytes.size() - 1)] =
                static_cast<char>(input.ConsumeIntegral<char>());
        break;
    default:
        break;
    }
    return bytes;
}

void readEverything(const PreferencesStore& store)
{
    QStringList keys = store.storedKeys();
    for (const QString& key : knownKeys())
        keys << key;
    for (const QString& key : keys) {
        store.object(key);
        store.boolValue(key);
        store.integerValue(key);
        store.realValue(key);
        store.stringValue(key);
        store.dataValue(key);
        store.boolOr(key, true);
        store.integerOr(key, 7);
        store.realOr(key, 1.0);
        store.stringOr(key, QStringLiteral("x"));
    }
    kelto::prefread::historyEnabled(store);
    kelto::prefread::historyRetentionDays(store);
    kelto::prefread::microphoneSensitivity(store);
    kelto::prefread::enableVoiceIsolation(store);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The store's save delay runs on a clock of the fuzzer's own; the destructor writes.
    static kelto::test::VirtualScheduler* clock = [] {
        auto* scheduler = new kelto::test::VirtualScheduler;
        return scheduler;
    }();
    FuzzedDataProvider input(data, size);
    const QByteArray bytes =
        input.ConsumeBool() ? buildFile(input) : QByteArray::fromStdString(input.ConsumeRemainingBytesAsString());

    // What is read is what gets written back, and it reads the same again.
    const auto decoded = PreferencesStore::decode(bytes);
    if (decoded) {
        const QByteArray encoded = PreferencesStore::encode(*decoded);
        const auto again = PreferencesStore::decode(encoded);
        require(again.has_value(), "a decoded file does not read back once written");
        require(PreferencesStore::encode(*again) == encoded, "a value changed when written and read again");
    }

    // Through a real file: an unreadable one is set aside untouched and never written over.
    kelto::fuzz::emptyScratchFolder();
    const QString path = kelto::fuzz::scratchFolder() + QStringLiteral("/preferences.json");
    kelto::fuzz::writeFile(path, bytes);
    {
        PreferencesStore store(path, *clock);
        readEverything(store);
        if (decoded) {
            require(store.setAsidePath().isEmpty(), "a readable file was set aside");
            require(store.storedKeys().size() == static_cast<qsizetype>(decoded->size()), "keys lost in loading");
        } else {
            require(!store.setAsidePath().isEmpty(), "an unreadable file was not set aside");
            require(store.storedKeys().isEmpty(), "values kept from an unreadable file");
            require(kelto::fuzz::readFile(store.setAsidePath()) == bytes, "the set-aside copy differs");
        }
        store.setBool(kelto::prefkey::HistoryEnabled, false);
        if (!decoded)
            require(kelto::fuzz::readFile(store.setAsidePath()) == bytes, "the set-aside copy was written over");
    }
    PreferencesStore reloaded(path, *clock);
    require(reloaded.setAsidePath().isEmpty() && reloaded.hasStoredValue(kelto::prefkey::HistoryEnabled) &&
                !reloaded.boolValue(kelto::prefkey::HistoryEnabled),
            "the saved file does not read back");
    return 0;
}
