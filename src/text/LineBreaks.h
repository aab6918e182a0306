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

// The line breaks in the white space before and after a text's words: kept aside while passes
// that trim work on the words, then put back.
struct LineBreakEdges {
    qsizetype before = 0;
    qsizetype after = 0;

    static LineBreakEdges of(const QString& text)
    {
        LineBreakEdges edges;
        qsizetype start = 0, end = text.size();
        while (start < end && text[start].isSpace())
            edges.before += text[start++] == u'\n';
        while (end > start && text[end - 1].isSpace())
            edges.after += text[--end] == u'\n';
        return edges;
    }
    QString around(const QString& words) const
    {
        if (words.isEmpty())
            return words;
        return QString(before, u'\n') + words + QString(after, u'\n');
    }
};

} // namespace kelto
