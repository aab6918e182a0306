/*
 * Restores missing apostrophes in common English contractions by looking up whole words in a fixed
 * table. The text is trimmed and split at ICU word boundaries, and each hit is noted as a range
 * with a pointer to its replacement. The ranges are applied to a copy only after the walk, so the
 * iterator reads unchanged text throughout. The table is built once and never altered, which keeps
 * those pointers valid.
 */
#include "text/SpellCheckService.h"

#include "text/IcuText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <array>
#include <vector>

namespace kelto {

using icu::UnicodeString;

namespace {

struct Correction {
    const char16_t* key;         // lower case
    const char16_t* replacement; // plain ASCII apostrophe
};

constexpr std::array<Correction, 23> kCorrections{{
    {u"dont", u"don't"},       {u"cant", u"can't"},         {u"wont", u"won't"},       {u"didnt", u"didn't"},
    {u"couldnt", u"couldn't"}, {u"shouldnt", u"shouldn't"}, {u"wouldnt", u"wouldn't"}, {u"isnt", u"isn't"},
    {u"arent", u"aren't"},     {u"hasnt", u"hasn't"},       {u"havent", u"haven't"},   {u"wasnt", u"wasn't"},
    {u"werent", u"weren't"},   {u"thats", u"that's"},       {u"whats", u"what's"},     {u"theres", u"there's"},
    {u"heres", u"here's"},     {u"wheres", u"where's"},     {u"hows", u"how's"},       {u"im", u"I'm"},
    {u"ive", u"I've"},         {u"ill", u"I'll"},           {u"id", u"I'd"},
}};

// First letter of each space-separated word upper case, every other letter lower case:
// "don't" -> "Don't", "I'm" -> "I'm".
UnicodeString capitalized(const UnicodeString& text)
{
    UnicodeString result(text);
    result.toLower(icu::Locale::getRoot());
    bool wordStart = true;
    for (int32_t i = 0; i < result.length(); ++i) {
        const char16_t c = result.charAt(i);
        if (c == u' ') {
            wordStart = true;
        } else if (wordStart) {
            result.setCharAt(i, static_cast<char16_t>(u_toupper(c)));
            wordStart = false;
        }
    }
    return result;
}

struct Entry {
    UnicodeString key;
    UnicodeString replacement;
    // Prepared in advance for words that start with a capital, so a hit needs no case conversion
    // of its own.
    UnicodeString capitalizedReplacement;
};

const std::vector<Entry>& table()
{
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> list;
        for (const Correction& c : kCorrections)
            list.push_back(
                {UnicodeString(c.key), UnicodeString(c.replacement), capitalized(UnicodeString(c.replacement))});
        return list;
    }();
    return entries;
}

const Entry* lookUp(const UnicodeString& word)
{
    // Lower-cased in a copy, so any mix of capitals finds the key; the caller still needs the
    // original word to choose the form.
    UnicodeString lower(word);
    lower.toLower(icu::Locale::getRoot());
    for (const Entry& entry : table()) {
        if (entry.key == lower)
            return &entry;
    }
    return nullptr;
}

// A range in UTF-16 units of the trimmed source; `text` points into the static table and is not
// owned.
struct Replacement {
    int32_t start;
    int32_t length;
    const UnicodeString* text;
};

} // namespace

SpellCheckService::Result SpellCheckService::checkAndCorrectSpelling(const QString& text, const QString& language) const
{
    Q_UNUSED(language);
    const QString trimmedText = text.trimmed();
    // Empty or all-white text comes back untouched, whereas other input comes back trimmed even
    // without a hit.
    if (trimmedText.isEmpty())
        return {text, {}};

    // Aliases trimmedText, so that string must outlive both `source` and the iterator set on it.
    const UnicodeString source = icutext::alias(trimmedText);
    icu::BreakIterator& words = icutext::wordBreaker(source);
    std::vector<Replacement> replacements;
    for (int32_t start = words.first(), end = words.next(); end != icu::BreakIterator::DONE;
         start = end, end = words.next()) {
        // Spaces and punctuation are segments too; none of them can be a key.
        if (words.getRuleStatus() == UBRK_WORD_NONE)
            continue;
        const UnicodeString word(source, start, end - start);
        const Entry* entry = lookUp(word);
        if (!entry)
            continue;
        // Only the first letter counts: "Dont" and "DONT" both become "Don't", and "dont" becomes
        // "don't".
        const bool startsUpper = u_isUUppercase(word.char32At(0));
        replacements.push_back(
            {start, end - start, startsUpper ? &entry->capitalizedReplacement : &entry->replacement});
    }
    if (replacements.empty())
        return {trimmedText, {}};

    // Replacements change the length. In "dont say im late" the hits are at 0 and 9; applying the
    // first one first would move "im" to 10.
    UnicodeString corrected(source);
    // Last to first, so the ranges still to apply keep their offsets.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
        corrected.replace(it->start, it->length, *it->text);
    return {icutext::toQString(corrected), {}};
}

} // namespace kelto
