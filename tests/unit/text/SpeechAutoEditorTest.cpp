/*
 * Runs the clean-up passes of SpeechAutoEditor one at a time, then polishTranscript, which
 * combines them under three switches. Each pass has its own table of inputs and outputs and an
 * empty fixture class, and its test hands the pass to one shared check. The remaining tests cover
 * reading the switches from the preferences, calls from several threads, and a very long input.
 */
#include "QtPrinters.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/SpeechAutoEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelto::test {
namespace {

using Case = TextCase;

using TextPass = QString (*)(const QString&);

// Each pass derives its own empty class from this one because a table is tied to its test by the
// class name. With one shared class, each table would run against the tests of the other passes
// too.
class EditorPassTest : public ::testing::TestWithParam<Case> {
protected:
    // The pass arrives as a plain function pointer, so it has to be a static member of the editor.
    static void check(TextPass pass)
    {
        const Case& c = GetParam();
        EXPECT_EQ(pass(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
};

// --- removeDuplicatePhrasesAndWords ---------------------------------------------------------

class RemoveDuplicates : public EditorPassTest {};
TEST_P(RemoveDuplicates, Output) { check(&SpeechAutoEditor::removeDuplicatePhrasesAndWords); }
// Phrases and single words are handled by different rules. "go go go go" has the four words the
// phrase walk needs: the first two match the next two, "go go" is left, and an ordinary word said
// twice stays. "no no no" is too short for that walk, so the rule for three or more in a row cuts
// it to one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveDuplicates,
    ::testing::Values(
        // Phrases: the second copy is dropped, the first keeps its case and punctuation.
        Case{"I want to go I want to go", "I want to go"}, Case{"Hello, world hello world", "Hello, world"},
        Case{"Hello world. Hello world!", "Hello world."},
        // The walk resumes behind the dropped copy; the last pair is fewer than four words.
        Case{"go home go home go home", "go home go home"},
        // Longest phrase first: eight words at most once more than 15 words remain.
        Case{"one two three four five six seven eight one two three four five six seven eight nine",
             "one two three four five six seven eight nine"},
        // Equal after canonical decomposition: precomposed and combining accents.
        Case{"caf\u00e9 au lait cafe\u0301 au lait", "caf\u00e9 au lait"},
        // Function words said twice, any case; the first occurrence's case is kept.
        Case{"the the cat", "the cat"}, Case{"The the cat", "The cat"}, Case{"it is is IS fine", "it is fine"},
        // Other words: left alone twice, reduced from three times on.
        Case{"very very good", "very very good"}, Case{"no no no", "no"}, Case{"No no NO", "No"},
        Case{"go go go go", "go go"},
        // A repeat must end where the word ends.
        Case{"the theme", "the theme"}, Case{"in inside", "in inside"}, Case{"no no nothing", "no no nothing"},
        // Hindi: function words, a word with combining marks, and a repeated phrase.
        Case{"है है", "है"}, Case{"वह घर में में है", "वह घर में है"}, Case{"नमस्ते नमस्ते नमस्ते", "नमस्ते"},
        Case{"मैं घर जाता हूँ मैं घर जाता हूँ", "मैं घर जाता हूँ"},
        // Four or more words come out on one line; fewer keep their spacing and line breaks.
        Case{"first line\nsecond  line\tends", "first line second line ends"},
        Case{"one\ntwo  three", "one\ntwo  three"}, Case{"", ""}, Case{"   ", "   "}));

// --- stripPureFillerSounds ------------------------------------------------------------------

class StripFillers : public EditorPassTest {};
TEST_P(StripFillers, Output) { check(&SpeechAutoEditor::stripPureFillerSounds); }
// A filler takes the comma after it along, so "so, ERR, yes" keeps only the comma behind "so".
// Runs of white space, line breaks included, become one space. The pass does not trim: "that's it
// um" keeps a trailing space, which is gone in the polishTranscript table below.
INSTANTIATE_TEST_SUITE_P(Cases, StripFillers,
                         ::testing::Values(Case{"Um, so we uh go", "so we go"}, Case{"umbrella", "umbrella"},
                                           Case{"errand", "errand"}, Case{"that's it um", "that's it "},
                                           Case{"so, ERR, yes", "so, yes"}, Case{"we  go\n\nhome", "we go home"},
                                           Case{"", ""}));

// --- normalizeTechTermsAndAcronyms ----------------------------------------------------------

class TechTerms : public EditorPassTest {};
TEST_P(TechTerms, Output) { check(&SpeechAutoEditor::normalizeTechTermsAndAcronyms); }
// The pair becomes "UI/UX" only when the two stand side by side or around a slash; "the ui and the
// ux" is changed word by word. "a i" is joined, yet "ai" stays. "guide" and "build" both contain
// the letters "ui" and must come out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TechTerms,
    ::testing::Values(Case{"you eye you ex", "UI/UX"}, Case{"ui ux review", "UI/UX review"},
                      Case{"the ui / ux team", "the UI/UX team"}, Case{"the ui and the ux", "the UI and the UX"},
                      Case{"a p i", "API"}, Case{"call the api", "call the API"}, Case{"a i", "AI"}, Case{"ai", "ai"},
                      Case{"open the url", "open the URL"}, Case{"an sdk for ios", "an SDK for iOS"},
                      Case{"html and css and json", "HTML and CSS and JSON"}, Case{"java script", "JavaScript"},
                      Case{"type script", "TypeScript"}, Case{"MACOS", "macOS"}, Case{"mac os", "macOS"},
                      Case{"git hub", "GitHub"}, Case{"swift ui", "SwiftUI"},
                      Case{"fig ma and chat gpt", "Figma and ChatGPT"},
                      // Only whole words.
                      Case{"guide the build", "guide the build"}, Case{"", ""}));

// --- applySmartCapitalizationAndContractions ------------------------------------------------

class Capitalization : public EditorPassTest {};
TEST_P(Capitalization, Output) { check(&SpeechAutoEditor::applySmartCapitalizationAndContractions); }
// "DON'T" becomes "Don't" because it opens the text, while "Can't" after "we" becomes "can't". A
// capital can lengthen the text: "ß" turns into "SS". In "1. one" the first character has no case,
// and the capital comes from the full stop and space before "one".
INSTANTIATE_TEST_SUITE_P(
    Cases, Capitalization,
    ::testing::Values(Case{"i think i'm done. it works", "I think I'm done. It works"},
                      Case{"i've said i'll go and i'd stay", "I've said I'll go and I'd stay"},
                      Case{"DON'T do that", "Don't do that"}, Case{"we Can't go", "We can't go"},
                      Case{"WON'T", "Won't"}, Case{"what? yes! no. ok", "What? Yes! No. Ok"},
                      Case{"done.\nnext line", "Done.\nNext line"},
                      // Sentence starts cover a to z only; no white space, no sentence start.
                      Case{"ok. \u00e9lan", "Ok. \u00e9lan"}, Case{"hello.world", "Hello.world"},
                      // The first character: any cased script, possibly growing, possibly with combining marks.
                      Case{"\u00e9cole", "\u00c9cole"}, Case{"e\u0301cole", "E\u0301cole"}, Case{"\u00dfe", "SSe"},
                      Case{"\u03b1\u03bb\u03c6\u03b1", "\u0391\u03bb\u03c6\u03b1"}, Case{"1. one", "1. One"},
                      Case{"है", "है"}, Case{"", ""}));

// --- polishTranscript -----------------------------------------------------------------------

struct PolishCase {
    const char* input;
    // The rows fill this by position: stutters, fillers, capitals. All three are bool, so
    // reordering the fields of Options would still compile but change what each row tests.
    SpeechAutoEditor::Options options;
    const char* expected;
};

void PrintTo(const PolishCase& c, std::ostream* os)
{
    *os << '"' << c.input << "\" stutters=" << c.options.removeStutters << " fillers=" << c.options.removeFillerWords
        << " capitals=" << c.options.smartCapitalization;
}

constexpr SpeechAutoEditor::Options kAllOn{true, true, true};
constexpr SpeechAutoEditor::Options kAllOff{false, false, false};

// This does not build on EditorPassTest because each row carries switches as well as text.
class Polish : public ::testing::TestWithParam<PolishCase> {};
TEST_P(Polish, Output)
{
    const PolishCase& c = GetParam();
    EXPECT_EQ(SpeechAutoEditor::polishTranscript(QString::fromUtf8(c.input), c.options), QString::fromUtf8(c.expected));
}
// In the first row the outer spaces and "um," go, "the the" becomes "the", "api" becomes "API",
// the double space closes up and "i" is capitalised. The last three rows turn on one switch each,
// which shows the switches act independently: with only stutters on, "i dont know" keeps its small
// "i" and its missing apostrophe.
INSTANTIATE_TEST_SUITE_P(
    Cases, Polish,
    ::testing::Values(
        PolishCase{"  um, i think the the api is  ready  ", kAllOn, "I think the API is ready"},
        PolishCase{"that's it um", kAllOn, "That's it"},
        PolishCase{"so i said i said the url\nand then uh i left", kAllOn, "So I said the URL and then I left"},
        // With every switch off: still trimmed, still the technical terms.
        PolishCase{"  um the the api  ", kAllOff, "um the the API"}, PolishCase{"   \n\t ", kAllOn, ""},
        PolishCase{"", kAllOff, ""},
        // Empty only after polishing.
        PolishCase{"um, uh", kAllOn, ""}, PolishCase{" uh\n ", kAllOn, ""},
        PolishCase{"है है यह अच्छा है", kAllOn, "है यह अच्छा है"},
        PolishCase{"i dont know i dont know", SpeechAutoEditor::Options{true, false, false}, "i dont know"},
        PolishCase{"um i go", SpeechAutoEditor::Options{false, true, false}, "i go"},
        PolishCase{"the the ui", SpeechAutoEditor::Options{false, false, true}, "The the UI"}));

TEST(PolishOptions, MissingOrNonBooleanPreferencesCountAsOn)
{
    PreferencesStore preferences;
    auto options = SpeechAutoEditor::Options::fromPreferences(preferences);
    EXPECT_TRUE(options.removeStutters && options.removeFillerWords && options.smartCapitalization);

    // The text "no" and the integer 0 are not converted to false, so these two switches stay on.
    // Only a stored boolean false turns one off.
    preferences.setString(prefkey::RemoveStutters, QStringLiteral("no"));
    preferences.setInteger(prefkey::RemoveFillerWords, 0);
    preferences.setBool(prefkey::SmartCapitalization, false);
    options = SpeechAutoEditor::Options::fromPreferences(preferences);
    EXPECT_TRUE(options.removeStutters);
    EXPECT_TRUE(options.removeFillerWords);
    EXPECT_FALSE(options.smartCapitalization);
}

TEST(PolishOptions, OptionsReadFromTheStoreDriveThePolish)
{
    PreferencesStore preferences;
    preferences.setBool(prefkey::RemoveFillerWords, false);
    preferences.setBool(prefkey::SmartCapitalization, false);
    // The stutter switch was never stored and so counts as on: "the the" shrinks, while "um" and
    // the small first letter stay. "API" and the trimming depend on no switch.
    EXPECT_EQ(SpeechAutoEditor::polishTranscript(QStringLiteral(" um the the api "),
                                                 SpeechAutoEditor::Options::fromPreferences(preferences)),
              QStringLiteral("um the API"));
}

TEST(EditorConcurrency, PassesGiveTheSameResultsOnManyThreads)
{
    const QString input = QStringLiteral("um i think i think the the api api api is ready. it works");
    const QString expected = SpeechAutoEditor::polishTranscript(input, kAllOn);
    std::vector<std::thread> threads;
    // Four threads may raise this at once, so it is atomic. They only count, and one assertion
    // reports after the joins.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                if (SpeechAutoEditor::polishTranscript(input, kAllOn) != expected)
                    ++mismatches;
            }
        });
    }
    // The threads hold references to the locals above, so they must finish before the test
    // returns. Destroying a thread that is still joinable would also end the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// A long stutter collapses fully and quickly: the word walk halves it before the patterns run.
TEST(EditorLimits, VeryLongStutterCollapses)
{
    // This makes 200,000 copies of "the" and one "end". The walk compares eight words with the
    // next eight and drops the second group, so each 16 copies become 8 and 100,000 remain for the
    // word patterns to reduce to one.
    QString repeated;
    for (int i = 0; i < 200000; ++i)
        repeated += QStringLiteral("the ");
    repeated += QStringLiteral("end");
    EXPECT_EQ(SpeechAutoEditor::removeDuplicatePhrasesAndWords(repeated), QStringLiteral("the end"));
}

} // namespace
} // namespace kelto::test
