// Publication of the live transcript on a partial result: its cost with a 10,000-character
// committed prefix against its cost with a 100-character prefix, in one run (goal: ratio at
// most 2). Re-normalising the prefix on every result would make it O(prefix).
#include "BenchRatio.h"
#include "recording/TranscriptComposer.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

using namespace kelto;

// Dictation-like text with technical terms for the prefix pass to rewrite.
QString dictationText(qsizetype length)
{
    static const char* const words[] = {
        "we",   "should", "ship", "the",    "new",    "api",   "before", "friday", "and", "check", "the", "url", "in",
        "java", "script", "then", "update", "github", "docs.", "it",     "works",  "on",  "mac",   "os",  "too."};
    QString text;
    for (std::size_t i = 0; text.size() < length; ++i) {
        if (!text.isEmpty())
            text += u' ';
        text += QLatin1String(words[i % std::size(words)]);
    }
    text.truncate(length);
    return text;
}

// One recogniser stream: partial results that grow and start over, as a recogniser sends them.
const QString kPartials[] = {
    QStringLiteral("and then"),
    QStringLiteral("and then we send"),
    QStringLiteral("and then we send the json"),
    QStringLiteral("and then we send the json to the api"),
    QStringLiteral("and then we send the json to the api api api"),
};

struct ComposerWithPrefix {
    explicit ComposerWithPrefix(qsizetype prefixLength)
    {
        const QString prefix = dictationText(prefixLength);
        composer.syncManualEdit(prefix, prefix.size());
        QObject::connect(&composer, &TranscriptComposer::published, [](const QString& text, int cursor) {
            benchmark::DoNotOptimize(text.constData());
            benchmark::DoNotOptimize(cursor);
        });
    }

    void publishNext()
    {
        composer.feedSystemRecognizerResult(kPartials[next]);
        next = (next + 1) % std::size(kPartials);
    }

    TranscriptComposer composer;
    std::size_t next = 0;
};

void BM_PublishPartialResult(benchmark::State& state)
{
    ComposerWithPrefix subject(state.range(0));
    for (auto _ : state)
        subject.publishNext();
}
BENCHMARK(BM_PublishPartialResult)->Arg(100)->Arg(10000);

} // namespace

int main(int argc, char** argv)
{
    return kelto::bench::runWithRatios(argc, argv, {{"BM_PublishPartialResult/10000", "BM_PublishPartialResult/100"}});
}
