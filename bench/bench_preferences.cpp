// Cost of one preference change (encode + atomic replace with fsync) against a plain write of
// the same bytes to the same folder, in one run.
#include "BenchRatio.h"
#include "support/AtomicFile.h"
#include "support/PreferencesStore.h"
#include "support/QtScheduler.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace kelto;

namespace {

// Times a PreferencesStore change and a bare file write with fsync as two separate benchmarks,
// then has runWithRatios pair them by name. Both start from the same set of values, dominated by
// one 60 KiB byte array: the first loads it into a store, the second encodes it once and writes
// the result over and over.
std::map<QString, PreferenceValue> typicalValues()
{
    std::map<QString, PreferenceValue> v;
    v.emplace("HistoryEnabled", true);
    v.emplace("HistoryRetentionDays", qint64(30));
    v.emplace("MicrophoneSensitivity", 1.2);
    v.emplace("SelectedLanguageLocale", QStringLiteral("en-US"));
    v.emplace("DictationHistoryItems_v3_local", QByteArray(60 * 1024, 'h')); // ~300 entries
    return v;
}

void BM_PreferenceSet(benchmark::State& state)
{
    QTemporaryDir dir;
    QtScheduler scheduler;
    PreferencesStore store(dir.path() + "/preferences.json", scheduler);
    for (const auto& [k, v] : typicalValues())
        store.set(k, v);
    qint64 i = 0;
    // Counting up makes each value differ from the one stored before.
    for (auto _ : state)
        store.setInteger("Counter", ++i);
}
BENCHMARK(BM_PreferenceSet)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteReference(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray bytes = PreferencesStore::encode(typicalValues());
    for (auto _ : state) {
        QFile f(dir.path() + "/plain.json");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        // fsync covers only what the kernel already has, so QFile's own buffer has to be emptied
        // first.
        f.flush();
        ::fsync(f.handle());
    }
}
BENCHMARK(BM_PlainWriteReference)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return kelto::bench::runWithRatios(argc, argv, {{"BM_PreferenceSet", "BM_PlainWriteReference"}});
}
