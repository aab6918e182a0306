#pragma once

#include <QString>

namespace kelto {

// White space at both ends of `text` removed, line breaks excepted: with spoken commands a line
// break said at the start or the end of a dictation is part of its text.
inline QString trimmedKeepingLineBreaks(const QString& text)
{
    auto isTrimmed = [](QChar c) { return c.isSpace() && c != u'\n'; };
    qsizetype start = 0, end = text.size();
    while (start < end && isTrimmed(text[start]))
        ++start;
    while (end > start && isTrimmed(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace kelto
