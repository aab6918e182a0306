// Verification throughput of a 512 MiB model file against `openssl dgst -sha256` on the same
// file, measured in the same run. counters: kelto_MiBps, openssl_MiBps, ratio (>= 0.9 wanted).
#include "models/ModelVerification.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

// Fills a temporary file with seeded random bytes and then, in each iteration, hashes it in this
// process and right after with an openssl child process, timing the two separately. The file is
// closed before anything reads it, and one untimed hash comes before the loop. The sums of the two
// times give the counters at the end.
constexpr qint64 kFileBytes = 512LL * 1024 * 1024;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_VerifyAgainstOpensslDgst(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/model.bin");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot create the test file");
            return;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(42);
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    const QByteArray command = "openssl dgst -sha256 '" + QFile::encodeName(path) + "' > /dev/null";
    // Both sides read from the page cache: warm it once.
    kelto::ModelVerification::sha256OfFile(path);

    double ours = 0, reference = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto digest = kelto::ModelVerification::sha256OfFile(path);
        const auto t1 = std::chrono::steady_clock::now();
        // The call returns once openssl has finished, so this interval also holds the start of the
        // shell and of openssl.
        if (std::system(command.constData()) != 0) {
            state.SkipWithError("openssl dgst failed");
            break;
        }
        const auto t2 = std::chrono::steady_clock::now();
        // Keeps the compiler from dropping the otherwise unused digest; it stands after t2, so it
        // adds to neither time.
        benchmark::DoNotOptimize(digest);
        ours += seconds(t1 - t0);
        reference += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    // 512 MiB times the iterations run: 5 make 2560 MiB, so 2 s in total on one side reads as 1280
    // MiB/s.
    const double mib = static_cast<double>(kFileBytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["kelto_MiBps"] = mib / ours;
    state.counters["openssl_MiBps"] = mib / reference;
    state.counters["ratio"] = reference / ours;
    state.SetBytesProcessed(static_cast<int64_t>(kFileBytes) * state.iterations());
    QFile::remove(path);
}

BENCHMARK(BM_VerifyAgainstOpensslDgst)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
