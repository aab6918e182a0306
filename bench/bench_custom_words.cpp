// The user's replacement pass with a 500-row word list over a 1,000-word dictation, reported as
// a ratio to polishTranscript over the same dictation, both measured in this run. The goal is a
// ratio of at most 2.
#include "BenchRatio.h"
#include "DictationText.h"
#include "text/CustomWords.h"
#include "text/SpeechAutoEditor.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

using namespace kelto;

using bench::thousandWordDictation;

// 500 rows: made-up words and phrases of two syllables or more, spread over the alphabet, many
// sharing their first letters with the dictation's words, and a few that do occur in it.
QList<CustomWord> fiveHundredRows()
{
    static const char* const syllables[] = {"ka", "so", "wi", "the", "mo", "fri", "shi", "ur", "da", "ve",
                                            "ja", "ok", "ta", "re",  "ab", "co",  "ne",  "pi", "lu", "ga"};
    QList<CustomWord> rows{{QStringLiteral("ship it"), QStringLiteral("Ship-It"), 0},
                           {QStringLiteral("friday"), QStringLiteral("Friday"), 0},
                           {QStringLiteral("java script"), QStringLiteral("JS"), 0},
                           {QString(), QStringLiteral("Kelto"), 0}};
    for (int i = 0; rows.size() < 500; ++i) {
        const std::size_t n = std::size(syllables);
        QString heard = QLatin1String(syllables[i % n]) + QLatin1String(syllables[(i / n) % n]);
        if (i % 3 == 0)
            heard += QLatin1Char(' ') + QLatin1String(syllables[(i / 7) % n]) + QLatin1String("x");
        rows.append({heard, heard.toUpper(), 0});
    }
    return rows;
}

const SpeechAutoEditor::Options kAllOn{true, true, true};

void BM_PolishThousandWords(benchmark::State& state)
{
    const QString text = thousandWordDictation();
    for (auto _ : state)
        benchmark::DoNotOptimize(SpeechAutoEditor::polishTranscript(text, kAllOn));
}
BENCHMARK(BM_PolishThousandWords)->Unit(benchmark::kMicrosecond);

void BM_CustomWordsThousandWordsFiveHundredRows(benchmark::State& state)
{
    const QString text = SpeechAutoEditor::polishTranscript(thousandWordDictation(), kAllOn);
    const CustomWordReplacer pass(fiveHundredRows());
    for (auto _ : state)
        benchmark::DoNotOptimize(pass.apply(text));
}
BENCHMARK(BM_CustomWordsThousandWordsFiveHundredRows)->Unit(benchmark::kMicrosecond);

// Building the pass happens once per change of the list, not per dictation; shown for scale.
void BM_BuildPassFiveHundredRows(benchmark::State& state)
{
    const QList<CustomWord> rows = fiveHundredRows();
    for (auto _ : state)
        benchmark::DoNotOptimize(CustomWordReplacer(rows));
}
BENCHMARK(BM_BuildPassFiveHundredRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return kelto::bench::runWithRatios(argc, argv,
                                       {{"BM_CustomWordsThousandWordsFiveHundredRows", "BM_PolishThousandWords"}});
}
