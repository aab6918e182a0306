#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kelto {

// What a spoken formatting command writes.
enum class SpokenMark {
    newLine,
    newParagraph,
    comma,
    period,
    questionMark,
    exclamationMark,
    colon,
    semicolon,
    openQuote,
    closeQuote,
    openParen,
    closeParen,
    dash,
    hyphen,
};

// The command words of one language. Phrases are written as spoken, lower case; a hyphen in a
// phrase or in the text counts as a space ("deux-points" = "deux points").
struct SpokenCommandTable {
    struct Row {
        SpokenMark mark;
        QStringList phrases;
        QString written; // the characters the mark writes
    };
    QString language; // ISO 639-1, e.g. "de"
    QList<Row> rows;
    // Before a command (or before itself): writes the command's words instead.
    QStringList literal;
    // Removes the last utterance.
    QStringList scratch;

    // The table for a locale such as "de-DE" or "fr"; English for a language without one.
    static const SpokenCommandTable& forLocale(const QString& locale);
    // Every language that has its own table.
    static QStringList languages();
};

// Spoken formatting commands: "new line", "comma", "open quote", ... become the marks they
// name, with the spacing each mark takes (a comma attaches to the word before it, an opening
// bracket to the word after it, a line break to neither). "literal" before a command writes its
// words; "scratch that" drops what was said before it in the same text, or, when nothing was,
// asks the caller to remove one earlier utterance.
//
// Recognisers punctuate and capitalise command words as if they were prose ("Hello, comma,
// world.", "New line. How"): punctuation on the command words is dropped, a punctuation command
// replaces the punctuation the recogniser put on the word before it, and a capital the recogniser
// gave the next word after ending the command word with a full stop is undone when the command
// does not end a sentence.
//
// Pure functions; any thread.
class SpokenCommands {
public:
    struct Result {
        QString text;
        // "scratch that" said with nothing before it in this text: how many earlier utterances
        // to remove.
        int scratches = 0;
        // The text starts with a mark that attaches to what comes before it (",", ")", "\n").
        bool gluesLeft = false;
        // The text ends with a mark that attaches to what comes after it ("(", "\n", "-").
        bool gluesRight = false;
    };
    // A range [first, second) of UTF-16 offsets.
    using Span = std::pair<qsizetype, qsizetype>;

    SpokenCommands() = delete;

    // Words that overlap a span of `keep` (the user's own words) are never taken as commands.
    static Result apply(const SpokenCommandTable& table, const QString& text, const std::vector<Span>& keep = {});

    // The commands of a table as the settings list them: what to say, what it writes.
    static QList<std::pair<QString, QString>> listing(const SpokenCommandTable& table);
};

} // namespace kelto
