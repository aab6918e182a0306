// Download throughput of ModelDownload from the loopback test server against the curl
// command-line tool fetching the same 512 MiB file, measured in the same run. Ours is timed
// from start until the body is on disk (verification is measured by bench_models_verify).
// counters: kelto_MiBps, curl_MiBps, ratio (>= 0.9 wanted).
#include "models/ModelDownload.h"
#include "models/ModelVerification.h"

#include "../tests/support/ModelTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

// Writes a file of seeded random bytes, serves it over loopback, and in each iteration fetches it
// first through ModelDownload and then through a curl child process, adding up the two times
// separately. The callbacks given to ModelDownload fill an Ending under its mutex, and the
// benchmark thread blocks on its condition variable until the download has ended, so curl starts
// only after that. The counters are worked out from the two sums once the loop is over.
constexpr qint64 kFileBytes = 512LL * 1024 * 1024;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Ending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<QString> message;
    std::chrono::steady_clock::time_point bodyDone;
};

void BM_DownloadAgainstCurl(benchmark::State& state)
{
    QTemporaryDir served;
    QTemporaryDir models;
    const QString id = QStringLiteral("bench-model");
    const QString source = served.path() + QLatin1Char('/') + id + QStringLiteral(".bin");
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot create the served file");
            return;
        }
        // Uninitialized is enough because each pass overwrites the whole block: 1 MiB is 262,144
        // words of 32 bits, and 512 passes fill the file.
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    const kelto::WhisperModel model{id, QStringLiteral("Bench"), true, kFileBytes,
                                    kelto::ModelVerification::sha256OfFile(source).hex};
    kelto::test::ModelTestServer server(served.path());
    if (!server.ok()) {
        state.SkipWithError(server.error().toUtf8().constData());
        return;
    }
    const QString url = server.baseUrl() + model.fileName();
    const QString reference = models.path() + QStringLiteral("/curl.bin");
    const QByteArray command = "curl -s -f -o '" + QFile::encodeName(reference) + "' '" + url.toUtf8() + "'";

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        QDir(models.path()).removeRecursively();
        QDir().mkpath(models.path());
        // Declared before download, so it is destroyed after it; both callbacks hold references to
        // it.
        Ending ending;
        kelto::ModelDownload download(
            model, models.path(),
            [&](double, const QString& status) {
                // The end of the body is recognised by this status text alone, so a change of its
                // wording has to be followed here, or bodyDone keeps its default value.
                if (status.startsWith(QStringLiteral("Verifying"))) {
                    std::lock_guard lock(ending.mutex);
                    ending.bodyDone = std::chrono::steady_clock::now();
                }
            },
            [&](const std::optional<QString>& message) {
                std::lock_guard lock(ending.mutex);
                ending.message = message;
                ending.done = true;
                ending.cv.notify_all();
            },
            server.baseUrl());
        const auto t0 = std::chrono::steady_clock::now();
        download.start();
        {
            std::unique_lock lock(ending.mutex);
            // The predicate is checked before sleeping, so a download that has already ended is
            // not missed. A message means failure, an empty optional success.
            if (!ending.cv.wait_for(lock, std::chrono::minutes(2), [&] { return ending.done; }) || ending.message) {
                state.SkipWithError("the download failed");
                break;
            }
        }
        // Taken after the wait, so the verification between bodyDone and t1 counts for neither
        // side.
        const auto t1 = std::chrono::steady_clock::now();
        // The -f option turns an HTTP error into a failing exit status, and the size check catches
        // a short file.
        if (std::system(command.constData()) != 0 || QFile(reference).size() != kFileBytes) {
            state.SkipWithError("curl failed");
            break;
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += seconds(ending.bodyDone - t0);
        theirs += seconds(t2 - t1);
        state.SetIterationTime(seconds(ending.bodyDone - t0));
    }
    const double mib = static_cast<double>(kFileBytes) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["kelto_MiBps"] = mib / ours;
    state.counters["curl_MiBps"] = mib / theirs;
    // Both sides move the same bytes, so the throughput ratio is the inverse of the time ratio:
    // 2.0 s for curl against 2.5 s for ours gives 0.8.
    state.counters["ratio"] = theirs / ours;
    QDir(models.path()).removeRecursively();
}

BENCHMARK(BM_DownloadAgainstCurl)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
