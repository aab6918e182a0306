// Random UTF-16 (lone surrogates included) and random cursor and selection values through the
// auto-editor, the spell check and the live transcript composer. Fails on any crash, sanitizer
// report, cursor outside its text, or a composed text that differs from a fresh recomputation.
//
//   build-fuzz/tests/fuzz_text -runs=1000000 corpus/
#include "recording/TranscriptComposer.h"
#include "text/SpeechAutoEditor.h"
#include "text/SpellCheckService.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

using kelto::SpeechAutoEditor;
using kelto::TranscriptComposer;

// Aborting makes libFuzzer count a broken rule as a crash and keep the input that led to it, just
// as for a memory error.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_text: %s\n", what);
        std::abort();
    }
}

// Pieces the rules react to, so that random input reaches the interesting paths.
constexpr std::array<const char16_t*, 28> kTokens{
    u"the ",  u"The ", u"um, ",   u"uh ",          u"i ",       u"i'm ",       u"don't ",
    u"dont ", u"api ", u"a p i ", u"java script ", u"you eye ", u"ui ux ",     u"go home ",
    u"no ",   u"है ",   u"में ",     u"नमस्ते ",        u". ",       u"? ",         u"\n",
    u"  ",    u",",    u"\u00e9", u"e\u0301",      u"\u00df",   u"\U0001F600", u"\t"};

// Joins up to 48 pieces, each a token or a single UTF-16 unit. The result may be empty. The loop
// stops once the input is used up, because the provider then returns zeros and the text would fill
// with U+0000.
QString takeText(FuzzedDataProvider& input)
{
    QString text;
    const size_t pieces = input.ConsumeIntegralInRange<size_t>(0, 48);
    for (size_t i = 0; i < pieces && input.remaining_bytes() > 0; ++i) {
        if (input.ConsumeBool())
            text += QString::fromUtf16(kTokens[input.ConsumeIntegralInRange<size_t>(0, kTokens.size() - 1)]);
        else
            text += QChar(input.ConsumeIntegral<char16_t>()); // any unit, lone surrogates too
    }
    return text;
}

// Half the draws fall in or just around the text: for length 5, the default branch gives -1 to 6.
// With no input left, the provider returns the low end of a range, so the result is the smallest
// qsizetype.
qsizetype takeOffset(FuzzedDataProvider& input, qsizetype textLength)
{
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return input.ConsumeIntegral<qsizetype>(); // anything, extremes included
    case 1:
        return input.ConsumeIntegralInRange<qsizetype>(-2, 2);
    default:
        return input.ConsumeIntegralInRange<qsizetype>(-1, textLength + 1);
    }
}

// The empty check must come first, since front() and back() need at least one character.
bool isTrimmed(const QString& text) { return text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace()); }

void checkEditor(const QString& text, FuzzedDataProvider& input)
{
    // These four results are dropped: the calls are here only to expose crashes and sanitizer
    // reports on untrimmed, possibly empty text.
    SpeechAutoEditor::removeDuplicatePhrasesAndWords(text);
    SpeechAutoEditor::normalizeTechTermsAndAcronyms(text);
    SpeechAutoEditor::stripPureFillerSounds(text);
    SpeechAutoEditor::applySmartCapitalizationAndContractions(text);
    // Braces evaluate left to right, so the three switches take their input in a fixed order.
    const SpeechAutoEditor::Options options{input.ConsumeBool(), input.ConsumeBool(), input.ConsumeBool()};
    const QString polished = SpeechAutoEditor::polishTranscript(text, options);
    require(isTrimmed(polished), "polished text is not trimmed");

    const auto spelled = kelto::SpellCheckService().checkAndCorrectSpelling(text, QStringLiteral("en-US"));
    require(spelled.correctedRanges.isEmpty(), "spell check reported ranges");
}

// The same pieces in a composer without any cached state.
std::pair<QString, int> recomputed(const TranscriptComposer& composer)
{
    TranscriptComposer fresh;
    // The split is carried over by the cursor: prefix "go " and suffix "home" become the text "go
    // home" with the cursor at 3.
    fresh.syncManualEdit(composer.insertionPrefix() + composer.insertionSuffix(), composer.insertionPrefix().size());
    if (!composer.currentActiveUtterance().isEmpty())
        fresh.feedSystemRecognizerResult(composer.currentActiveUtterance());
    return fresh.buildFullTranscriptWithCursor();
}

// One composer lives through up to 24 operations, so each meets the state the earlier ones left.
// The checks after the switch run for every step, including those with no check of their own.
void checkComposer(FuzzedDataProvider& input)
{
    TranscriptComposer composer;
    // Checks each text at the moment it is published, which the checks after a step would miss if
    // a later change in that step replaced it. A cursor equal to the size is valid: it stands at
    // the end.
    QObject::connect(&composer, &TranscriptComposer::published, [](const QString& text, int cursor) {
        require(cursor >= 0 && cursor <= text.size(), "published cursor outside its text");
    });

    for (int step = 0; step < 24 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
        case 1: {
            // Many tokens end in a space, and a text of spaces alone trims to nothing, so empty
            // results are skipped here. The offline update below gets its text untrimmed and
            // possibly empty.
            const QString text = takeText(input).trimmed();
            if (!text.isEmpty())
                composer.feedSystemRecognizerResult(text);
            break;
        }
        case 2:
            composer.feedOfflineUpdate(takeText(input), input.ConsumeBool());
            break;
        case 3: {
            const QString text = takeText(input);
            const qsizetype location = takeOffset(input, text.size());
            const qsizetype selection = takeOffset(input, text.size());
            composer.setCursor(text, location, selection);
            // A selection may leave a gap between prefix and suffix, so they need not add up to
            // the text. The size check rules out overlap: for "aa", prefix "aa" and suffix "a"
            // pass both string tests, but 2 + 1 exceeds 2.
            require(text.startsWith(composer.insertionPrefix()) && text.endsWith(composer.insertionSuffix()) &&
                        composer.insertionPrefix().size() + composer.insertionSuffix().size() <= text.size(),
                    "setCursor pieces are not a split of the text");
            break;
        }
        case 4: {
            const QString text = takeText(input);
            std::optional<qsizetype> location;
            if (input.ConsumeBool())
                location = takeOffset(input, text.size());
            composer.syncManualEdit(text, location);
            // Stricter than for setCursor: with or without a location, no character may be missing
            // between the two parts.
            require(composer.insertionPrefix() + composer.insertionSuffix() == text, "syncManualEdit lost text");
            break;
        }
        case 5:
            composer.commitCurrentUtteranceIntoPrefix();
            break;
        case 6:
            composer.resetTextBuffer();
            break;
        case 7:
            composer.clearWithoutPublishing();
            break;
        default:
            composer.finalText();
            break;
        }
        const auto built = composer.buildFullTranscriptWithCursor();
        require(built.second >= 0 && built.second <= built.first.size(), "cursor outside its text");
        // Compares text and cursor together, however the state was reached, so offline updates and
        // commits must compose just like a manual edit followed by one recognizer result.
        require(built == recomputed(composer), "cached composition differs from recomputation");
    }
}

} // namespace

// The text is drawn first, then the editor's switches, and what remains drives the composer, which
// takes no steps if nothing is left. Changing the order or range of any draw changes what saved
// corpus inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString text = takeText(input);
    checkEditor(text, input);
    checkComposer(input);
    return 0;
}
