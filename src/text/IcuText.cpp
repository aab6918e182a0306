/*
 * Runs regular expressions and text segmentation through ICU and turns ICU's status codes into
 * simple outcomes. A pattern is compiled once and then only read; every search or replacement gets
 * a matcher of its own, so one const pattern can serve several threads. Break iterators are kept
 * per thread and per kind, and are pointed at new text on each request. A second request of the
 * same kind on the same thread therefore moves the iterator a caller still holds.
 */
#include "text/IcuText.h"

#include <unicode/locid.h>

namespace kelto::icutext {

CompiledPattern::CompiledPattern(const char16_t* pattern, uint32_t flags)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    // An error empties the pointer, which isValid(), matcher() and replaceAll() all read as "no
    // pattern".
    if (U_FAILURE(status))
        pattern_.reset();
}

CompiledPattern::~CompiledPattern() = default;

std::unique_ptr<icu::RegexMatcher> CompiledPattern::matcher(const icu::UnicodeString& input) const
{
    if (!pattern_)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(input, status));
    if (U_FAILURE(status))
        return nullptr;
    return m;
}

icu::UnicodeString CompiledPattern::replaceAll(const icu::UnicodeString& input,
                                               const icu::UnicodeString& replacement) const
{
    auto m = matcher(input);
    if (!m || !m->find())
        return share(input);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    do {
        // find() has already moved to the first match, so the replacement is appended before the
        // next search.
        m->appendReplacement(result, replacement, status);
    } while (U_SUCCESS(status) && m->find());
    m->appendTail(result);
    // On an error the input comes back whole, not the partly built result.
    return U_SUCCESS(status) ? result : share(input);
}

namespace {

// One iterator per thread: building one from the rules costs far more than resetting its text.
icu::BreakIterator& threadIterator(std::unique_ptr<icu::BreakIterator>& slot,
                                   icu::BreakIterator* (*create)(const icu::Locale&, UErrorCode&),
                                   const icu::UnicodeString& text)
{
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(create(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !slot)
            qFatal("ICU break iterator unavailable: %s", u_errorName(status));
    }
    slot->setText(text);
    return *slot;
}

} // namespace

icu::BreakIterator& wordBreaker(const icu::UnicodeString& text)
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    return threadIterator(iterator, &icu::BreakIterator::createWordInstance, text);
}

icu::BreakIterator& characterBreaker(const icu::UnicodeString& text)
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    return threadIterator(iterator, &icu::BreakIterator::createCharacterInstance, text);
}

} // namespace kelto::icutext
