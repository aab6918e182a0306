#pragma once

#include <QString>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

// Bridges between QString and ICU. Both are UTF-16, so text goes to ICU as a read-only alias
// (no copy) and comes back with a single copy.
namespace kelto::icutext {

// A read-only ICU view of `text`; valid while `text` lives and is not modified. ICU copies it
// before any change of its own.
inline icu::UnicodeString alias(const QString& text)
{
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

// A copy that shares the buffer of `text` where ICU allows it (aliases stay aliases).
inline icu::UnicodeString share(const icu::UnicodeString& text)
{
    icu::UnicodeString copy;
    copy.fastCopyFrom(text);
    return copy;
}

inline QString toQString(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// White space and line breaks, as trimmed at both ends of a dictation.
inline bool isWhiteSpaceOrNewline(char32_t c) { return QChar::isSpace(c); }

// A regular expression compiled once, with ICU syntax and semantics. A pattern that does not
// compile turns every operation into a no-op.
class CompiledPattern {
public:
    explicit CompiledPattern(const char16_t* pattern, uint32_t flags = 0);
    ~CompiledPattern();
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    CompiledPattern(CompiledPattern&&) noexcept = default;
    CompiledPattern& operator=(CompiledPattern&&) noexcept = default;

    bool isValid() const { return pattern_ != nullptr; }
    // Every match replaced by the `$n` template `replacement`; the input itself when nothing
    // matches (no copy).
    icu::UnicodeString replaceAll(const icu::UnicodeString& input, const icu::UnicodeString& replacement) const;
    // A matcher over `input` (which must outlive it), or null when the pattern is invalid.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& input) const;

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Root-locale (not localised) iterators, one per thread, reset to `text`. `text` must outlive
// the use of the iterator.
icu::BreakIterator& wordBreaker(const icu::UnicodeString& text);
icu::BreakIterator& characterBreaker(const icu::UnicodeString& text);

} // namespace kelto::icutext
