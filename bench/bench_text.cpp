// polishTranscript over a 1,000-word dictation, reported as a ratio to one plain copy of the
// same text through ICU (QString to icu::UnicodeString and back), both measured in this run.
#include "BenchRatio.h"
#include "DictationText.h"
#include "text/SpeechAutoEditor.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <unicode/unistr.h>

namespace {

using namespace kelto;

using bench::thousandWordDictation;

const SpeechAutoEditor::Options kAllOn{true, true, true};

QString plainCopyThroughIcu(const QString& text)
{
    const icu::UnicodeString copy(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    return QString(reinterpret_cast<const QChar*>(copy.getBuffer()), copy.length());
}

void BM_PolishThousandWords(benchmark::State& state)
{
    const QString text = thousandWordDictation();
    for (auto _ : state)
        benchmark::DoNotOptimize(SpeechAutoEditor::polishTranscript(text, kAllOn));
}
BENCHMARK(BM_PolishThousandWords)->Unit(benchmark::kMicrosecond);

void BM_PlainCopyThroughIcu(benchmark::State& state)
{
    const QString text = thousandWordDictation();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainCopyThroughIcu(text));
}
BENCHMARK(BM_PlainCopyThroughIcu)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return kelto::bench::runWithRatios(argc, argv, {{"BM_PolishThousandWords", "BM_PlainCopyThroughIcu"}});
}
