/*
 * Cleans up dictated text in a chain of passes over ICU strings, each taking a string and
 * returning a new one. The full pass trims, removes repetitions, strips filler sounds, rewrites
 * technical terms, fixes capitals and trims again, and three of these steps can be switched off.
 * The single operations run the same passes through one adapter that converts from and to QString.
 * All patterns sit in one table built on first use. Passes with nothing to change mostly hand back
 * a string sharing the input's buffer, which the adapter uses to skip a copy.
 */
#include "text/SpeechAutoEditor.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/IcuText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <array>
#include <vector>

namespace kelto {

using icu::UnicodeString;
using icutext::CompiledPattern;

namespace {

struct Rule {
    const char16_t* pattern;
    const char16_t* replacement;
};

// Function words said twice in a row ("the the"), English and Hindi, tried in this order.
constexpr const char16_t* kRepeatedFunctionWord =
    uR"re((?i)(?<![\p{L}\p{M}])(the|a|an|and|to|of|in|is|are|was|were|i|it|for|with|as|at|by|from|on|or|so|but|if|you|we|he|she|they|भी|तो|की|के|का|में|है|हैं|था|थी|थीं|थे|और|से|पर|को)(\s+\1(?![\p{L}\p{M}]))+)re";
// Any word said three times or more.
constexpr const char16_t* kTripledWord = uR"re((?i)(?<![\p{L}\p{M}])([\p{L}\p{M}]+)(\s+\1(?![\p{L}\p{M}])){2,})re";

// The comma and white space after the sound go with it: "well, um, yes" becomes "well, yes".
constexpr const char16_t* kFillerSound = uR"re((?i)\b(um|umm|uh|uhh|ah|ahh|er|err)\b,?\s*)re";
// Needs two characters to match, so a single line break or tab stays, while a longer run that
// contains line breaks becomes one space.
constexpr const char16_t* kWhiteSpaceRun = uR"re(\s{2,})re";

// Order matters, as each rule sees the output of those before it. The combined "ui ux" must come
// first, or the next two rules would turn it into "UI UX". Later rules must also accept what
// earlier ones wrote: "swift ui" becomes "swift UI" and then, because case is ignored, "SwiftUI".
constexpr std::array<Rule, 18> kTechTerms{{
    {uR"re((?i)\b(ui\s*\/\s*ux|ui\s*ux|u\.i\.\s*u\.x\.|you\s*eye\s*you\s*ex)\b)re", u"UI/UX"},
    {uR"re((?i)\b(u\.i\.|you\s*eye|ui)\b)re", u"UI"},
    {uR"re((?i)\b(u\.x\.|you\s*ex|ux)\b)re", u"UX"},
    {uR"re((?i)\b(a\.p\.i\.|a\s+p\s+i|api)\b)re", u"API"},
    {uR"re((?i)\b(a\.i\.|a\s+i)\b)re", u"AI"},
    {uR"re((?i)\b(u\.r\.l\.|u\s+r\s+l|url)\b)re", u"URL"},
    {uR"re((?i)\b(s\.d\.k\.|s\s+d\s+k|sdk)\b)re", u"SDK"},
    {uR"re((?i)\b(c\.s\.s\.|c\s+s\s+s|css)\b)re", u"CSS"},
    {uR"re((?i)\b(h\.t\.m\.l\.|h\s+t\s+m\s+l|html)\b)re", u"HTML"},
    {uR"re((?i)\b(j\.s\.o\.n\.|j\s+s\s+o\s+n|json)\b)re", u"JSON"},
    {uR"re((?i)\b(i\.o\.s\.|i\s+o\s+s|ios)\b)re", u"iOS"},
    {uR"re((?i)\b(mac\s*os|macos)\b)re", u"macOS"},
    {uR"re((?i)\b(git\s*hub|github)\b)re", u"GitHub"},
    {uR"re((?i)\b(swift\s*ui|swiftui)\b)re", u"SwiftUI"},
    {uR"re((?i)\b(fig\s*ma|figma)\b)re", u"Figma"},
    {uR"re((?i)\b(chat\s*gpt|chatgpt)\b)re", u"ChatGPT"},
    {uR"re((?i)\b(java\s*script|javascript)\b)re", u"JavaScript"},
    {uR"re((?i)\b(type\s*script|typescript)\b)re", u"TypeScript"},
}};

// Compiled with the case-insensitive option.
constexpr std::array<Rule, 8> kCapitalization{{
    {uR"re(\bi\b)re", u"I"},
    {uR"re(\bi'm\b)re", u"I'm"},
    {uR"re(\bi've\b)re", u"I've"},
    {uR"re(\bi'll\b)re", u"I'll"},
    {uR"re(\bi'd\b)re", u"I'd"},
    {uR"re(\bdon't\b)re", u"don't"},
    {uR"re(\bcan't\b)re", u"can't"},
    {uR"re(\bwon't\b)re", u"won't"},
}};

// Case-sensitive: only a to z after a sentence end.
constexpr const char16_t* kSentenceStart = uR"re(([.!?]\s+)([a-z]))re";

// Can be moved but not copied, because CompiledPattern deletes copying; a growing vector moves its
// rules.
struct CompiledRule {
    CompiledRule(const Rule& rule, uint32_t flags) : pattern(rule.pattern, flags), replacement(rule.replacement) {}
    CompiledPattern pattern;
    UnicodeString replacement;
};

// Every pattern, compiled on first use and shared by all threads.
struct Patterns {
    CompiledPattern repeatedFunctionWord{kRepeatedFunctionWord};
    CompiledPattern tripledWord{kTripledWord};
    CompiledPattern fillerSound{kFillerSound};
    CompiledPattern whiteSpaceRun{kWhiteSpaceRun};
    CompiledPattern sentenceStart{kSentenceStart};
    std::vector<CompiledRule> techTerms;
    std::vector<CompiledRule> capitalization;
    // Keeps the first of the repeated words in its own spelling: "The the cat" becomes "The cat".
    UnicodeString firstGroup{u"$1"};

    Patterns()
    {
        // These patterns carry their own (?i) and need no flag, unlike the capitalization rules
        // below.
        for (const Rule& rule : kTechTerms)
            techTerms.emplace_back(rule, 0);
        for (const Rule& rule : kCapitalization)
            capitalization.emplace_back(rule, UREGEX_CASE_INSENSITIVE);
    }

    static const Patterns& get()
    {
        // Initialisation of a local static is thread-safe, and the object is const afterwards, so
        // callers need no lock.
        static const Patterns patterns;
        return patterns;
    }
};

// Looks at one UTF-16 unit. Half of a surrogate pair is never white space, so trimming and
// splitting cannot cut a pair.
bool isTrimmable(const UnicodeString& text, int32_t index)
{
    return icutext::isWhiteSpaceOrNewline(text.charAt(index));
}

// White space and line breaks off both ends (all such characters are single UTF-16 units).
UnicodeString trimmed(const UnicodeString& text)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isTrimmable(text, start))
        ++start;
    while (end > start && isTrimmable(text, end - 1))
        --end;
    if (start == 0 && end == text.length())
        return icutext::share(text);
    return UnicodeString(text, start, end - start);
}

// --- Stage A of duplicate removal: the word walk -------------------------------------------

struct Word {
    // Offset and length in UTF-16 units of the text that was split, so a word is meaningful only
    // together with that text.
    int32_t start;
    int32_t length;
};

std::vector<Word> splitIntoWords(const UnicodeString& text)
{
    std::vector<Word> words;
    const int32_t length = text.length();
    int32_t i = 0;
    while (i < length) {
        while (i < length && isTrimmable(text, i))
            ++i;
        const int32_t start = i;
        while (i < length && !isTrimmable(text, i))
            ++i;
        // White space at the end of the text leaves i equal to start, and no empty word is
        // recorded.
        if (i > start)
            words.push_back({start, i - start});
    }
    return words;
}

// The form two words are compared in: lower case, no punctuation at either end, canonically
// decomposed so that equivalent spellings compare equal.
UnicodeString comparisonKey(const UnicodeString& word)
{
    // Works on a copy, because the output takes its words from the original text; the key serves
    // comparison alone. "Okay," and "okay" share the key "okay", while punctuation inside a word,
    // as in "don't", stays.
    UnicodeString lower(word);
    lower.toLower(icu::Locale::getRoot());
    int32_t start = 0;
    int32_t end = lower.length();
    // Steps by whole code points, since a punctuation mark may take two UTF-16 units. A word made
    // of punctuation alone ends with an empty key.
    while (start < end && u_ispunct(lower.char32At(start)))
        start = lower.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = lower.moveIndex32(end, -1);
        if (!u_ispunct(lower.char32At(previous)))
            break;
        end = previous;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    UnicodeString core(lower, start, end - start);
    if (U_FAILURE(status))
        return core;
    UnicodeString key = nfd->normalize(core, status);
    return U_SUCCESS(status) ? key : core;
}

// Phrase lengths tried at a position with `remaining` words left: longest first, down to 2.
int longestPhraseTried(std::size_t remaining) { return remaining > 15 ? 8 : static_cast<int>(remaining / 2); }

// Walks the words from left to right and drops the second of two adjacent equal phrases, keeping
// the spelling and punctuation of the first. In "we can go we can go now" seven words remain at
// the start, so length 3 is tried first and matches; the walk goes on at "now" and gives "we can
// go now". Texts of four words or more are rebuilt with single spaces, so line breaks between
// their words are lost; shorter ones come back as they are.
UnicodeString removeRepeatedPhrases(const UnicodeString& text)
{
    const std::vector<Word> words = splitIntoWords(text);
    const std::size_t count = words.size();
    if (count < 4)
        return icutext::share(text);

    std::vector<UnicodeString> keys;
    keys.reserve(count);
    for (const Word& w : words)
        keys.push_back(comparisonKey(UnicodeString(text, w.start, w.length)));

    UnicodeString out;
    auto append = [&](std::size_t index) {
        if (!out.isEmpty())
            out.append(u' ');
        out.append(text, words[index].start, words[index].length);
    };

    std::size_t i = 0;
    while (i < count) {
        const std::size_t remaining = count - i;
        // Two copies of the shortest phrase, two words, need four words.
        if (remaining < 4) {
            append(i++);
            continue;
        }
        bool matched = false;
        // With 9 words left the lengths are 4, 3 and 2; from 16 on they start at 8. Twice the
        // length never exceeds the words left, which keeps the index i + n + k inside keys.
        // Longest first removes the whole repetition instead of a shorter one inside it.
        for (std::size_t n = static_cast<std::size_t>(longestPhraseTried(remaining)); n >= 2 && !matched; --n) {
            bool equal = true;
            for (std::size_t k = 0; k < n && equal; ++k)
                equal = keys[i + k] == keys[i + n + k];
            if (equal) {
                for (std::size_t k = 0; k < n; ++k)
                    append(i + k);
                i += 2 * n;
                matched = true;
            }
        }
        if (!matched)
            append(i++);
    }
    return out;
}

// --- The passes on ICU strings -------------------------------------------------------------

UnicodeString removeDuplicates(const UnicodeString& text)
{
    const Patterns& p = Patterns::get();
    // The walk handles phrases of two words or more, the patterns then handle single words. An
    // ordinary word said twice may be meant, so "very very good" stays, while "very very very
    // good" becomes "very good".
    UnicodeString result = removeRepeatedPhrases(text);
    result = p.repeatedFunctionWord.replaceAll(result, p.firstGroup);
    return p.tripledWord.replaceAll(result, p.firstGroup);
}

UnicodeString stripFillers(const UnicodeString& text)
{
    const Patterns& p = Patterns::get();
    static const UnicodeString nothing;
    static const UnicodeString oneSpace(u" ");
    UnicodeString result = p.fillerSound.replaceAll(text, nothing);
    return p.whiteSpaceRun.replaceAll(result, oneSpace);
}

UnicodeString normalizeTechTerms(const UnicodeString& text)
{
    UnicodeString result = icutext::share(text);
    for (const CompiledRule& rule : Patterns::get().techTerms)
        result = rule.pattern.replaceAll(result, rule.replacement);
    return result;
}

// A user-perceived character counts as lower case like a single lower-case letter does.
bool isLowercaseCharacter(const UnicodeString& character)
{
    // A single code point is decided by its Unicode property. A longer sequence, such as a letter
    // with a combining accent, must be unchanged by lower-casing and changed by upper-casing,
    // which rules out characters without case.
    if (character.countChar32() == 1)
        return u_isULowercase(character.char32At(0));
    UnicodeString lower(character);
    UnicodeString upper(character);
    lower.toLower(icu::Locale::getRoot());
    upper.toUpper(icu::Locale::getRoot());
    return lower == character && upper != character;
}

UnicodeString capitalizeFirstCharacter(const UnicodeString& text)
{
    if (text.isEmpty())
        return icutext::share(text);
    icu::BreakIterator& characters = icutext::characterBreaker(text);
    // The first boundary after 0 ends the first character, so a base letter and its combining
    // marks are raised together.
    int32_t end = characters.following(0);
    if (end == icu::BreakIterator::DONE || end <= 0)
        end = text.length();
    UnicodeString first(text, 0, end);
    if (!isLowercaseCharacter(first))
        return icutext::share(text);
    // Upper-casing can lengthen the text ("ß" becomes "SS"), so the rest is appended to the new
    // start rather than overwritten in place.
    first.toUpper(icu::Locale::getRoot());
    return first.append(text, end, text.length() - end);
}

UnicodeString capitalizeSentenceStarts(const UnicodeString& text)
{
    const Patterns& p = Patterns::get();
    auto matcher = p.sentenceStart.matcher(text);
    if (!matcher)
        return icutext::share(text);
    std::vector<int32_t> letters;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find()) {
        if (matcher->groupCount() < 2)
            continue;
        // Group 2 is the letter itself: in "ok. yes" the match starts at 2 and the letter is at 4.
        // Positions are collected first so that the text is not modified while the matcher reads
        // it.
        const int32_t start = matcher->start(2, status);
        if (U_SUCCESS(status) && start >= 0)
            letters.push_back(start);
    }
    if (letters.empty())
        return icutext::share(text);
    UnicodeString result(text);
    // From the last to the first; each replacement keeps the length, so earlier offsets hold.
    for (auto it = letters.rbegin(); it != letters.rend(); ++it)
        result.setCharAt(*it, static_cast<char16_t>(u_toupper(result.charAt(*it))));
    return result;
}

UnicodeString applyCapitalization(const UnicodeString& text)
{
    // The word rules come first because they write fixed forms: "Don't go" turns into "don't go",
    // and the steps for the first character and sentence starts then restore the capital.
    UnicodeString result = icutext::share(text);
    for (const CompiledRule& rule : Patterns::get().capitalization)
        result = rule.pattern.replaceAll(result, rule.replacement);
    result = capitalizeFirstCharacter(result);
    return capitalizeSentenceStarts(result);
}

using Pass = UnicodeString (*)(const UnicodeString&);

// The buffer comparison works because passes return share() of their input when they change
// nothing. A pass that returns an ordinary copy still gives the right text, at the cost of a
// conversion.
QString runPass(const QString& text, Pass pass)
{
    const UnicodeString input = icutext::alias(text);
    const UnicodeString output = pass(input);
    // Unchanged output still aliases `text`: hand back the original without a copy.
    if (output.getBuffer() == input.getBuffer() && output.length() == input.length())
        return text;
    return icutext::toQString(output);
}

} // namespace

SpeechAutoEditor::Options SpeechAutoEditor::Options::fromPreferences(const PreferencesStore& preferences)
{
    Options options;
    options.removeStutters = preferences.boolOr(prefkey::RemoveStutters, true);
    options.removeFillerWords = preferences.boolOr(prefkey::RemoveFillerWords, true);
    options.smartCapitalization = preferences.boolOr(prefkey::SmartCapitalization, true);
    return options;
}

QString SpeechAutoEditor::polishTranscript(const QString& text, const Options& options)
{
    // May still alias `text`, which has to stay unmodified until the final conversion.
    UnicodeString result = trimmed(icutext::alias(text));
    if (result.isEmpty())
        return QString();
    if (options.removeStutters)
        result = removeDuplicates(result);
    // Has to run before capitalization: "um, yes" first becomes "yes", whose first letter can then
    // be raised.
    if (options.removeFillerWords)
        result = stripFillers(result);
    result = normalizeTechTerms(result);
    if (options.smartCapitalization)
        result = applyCapitalization(result);
    // Trimmed again because a filler at the end leaves the space before it: "yes um" becomes "yes
    // ".
    return icutext::toQString(trimmed(result));
}

QString SpeechAutoEditor::removeDuplicatePhrasesAndWords(const QString& text)
{
    return runPass(text, &removeDuplicates);
}

QString SpeechAutoEditor::normalizeTechTermsAndAcronyms(const QString& text)
{
    return runPass(text, &normalizeTechTerms);
}

QString SpeechAutoEditor::stripPureFillerSounds(const QString& text) { return runPass(text, &stripFillers); }

QString SpeechAutoEditor::applySmartCapitalizationAndContractions(const QString& text)
{
    return runPass(text, &applyCapitalization);
}

} // namespace kelto
