#include "QtPrinters.h"

#include "text/SpellCheckService.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

using Case = TextCase;

class SpellCheck : public ::testing::TestWithParam<Case> {};

TEST_P(SpellCheck, Corrected)
{
    const Case& c = GetParam();
    const auto result =
        SpellCheckService().checkAndCorrectSpelling(QString::fromUtf8(c.input), QStringLiteral("en-US"));
    EXPECT_EQ(result.corrected, QString::fromUtf8(c.expected));
    EXPECT_TRUE(result.correctedRanges.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpellCheck,
    ::testing::Values(
        // The lone "i" is the auto-editor's job.
        Case{"i dont know", "i don't know"}, Case{"Dont worry", "Don't worry"}, Case{"DONT", "Don't"},
        Case{"Im here", "I'm here"}, Case{"im here", "I'm here"}, Case{"IVE seen it", "I've seen it"},
        Case{"Thats it, whats up? Theres more", "That's it, what's up? There's more"},
        Case{"they werent and wasnt, hasnt havent arent isnt", "they weren't and wasn't, hasn't haven't aren't isn't"},
        Case{"couldnt shouldnt wouldnt didnt cant wont", "couldn't shouldn't wouldn't didn't can't won't"},
        Case{"heres wheres hows", "here's where's how's"},
        // Real words that are also keys are replaced too.
        Case{"I feel ill", "I feel I'll"}, Case{"user id", "user I'd"}, Case{"the wont", "the won't"},
        // Already spelled right, or only part of a longer word.
        Case{"don't I'm", "don't I'm"}, Case{"dontcha idle", "dontcha idle"},
        // Punctuation next to a word does not prevent the match.
        Case{"dont.", "don't."}, Case{"(cant)", "(can't)"},
        // Trimming: surrounding white space goes once anything else is there.
        Case{"  dont \n", "don't"}, Case{"   ", "   "}, Case{"\n\t", "\n\t"}, Case{"", ""},
        // Offsets are UTF-16 units: characters outside the BMP and accents before a replacement.
        Case{"h\u00e9llo dont \U0001F600 cant", "h\u00e9llo don't \U0001F600 can't"}, Case{"नमस्ते dont", "नमस्ते don't"},
        Case{"line one\nim here", "line one\nI'm here"}));

TEST(SpellCheckLanguage, ResultDoesNotDependOnTheLanguage)
{
    const QString text = QStringLiteral("dont go, im here");
    const SpellCheckService spelling;
    const auto english = spelling.checkAndCorrectSpelling(text, QStringLiteral("en-US"));
    const auto hindi = spelling.checkAndCorrectSpelling(text, QStringLiteral("hi-IN"));
    EXPECT_EQ(english.corrected, hindi.corrected);
}

} // namespace
} // namespace kelto::test
