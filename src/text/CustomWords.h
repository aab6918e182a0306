#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelto {

// A range [first, second) of UTF-16 offsets.
using SpokenSpan = std::pair<qsizetype, qsizetype>;

// One row of the user's own vocabulary: what the recogniser hears and how it is to be written.
// An empty `heard` makes a pure vocabulary word: its written form is also what is listened for
// (so "kelto" comes out as "Kelto").
struct CustomWord {
    QString heard;
    QString written;
    // When the row last changed a dictation (or was added), in seconds since the Unix epoch;
    // orders the hints given to the offline recogniser.
    double lastUsed = 0;

    // What the replacement pass looks for: `heard`, or `written` for a vocabulary word.
    QString heardForm() const { return heard.isEmpty() ? written : heard; }
    friend bool operator==(const CustomWord&, const CustomWord&) = default;
};

// A line of an import that was not taken, with its 1-based number and the reason.
struct CustomWordImportProblem {
    int line = 0;
    QString reason;
    friend bool operator==(const CustomWordImportProblem&, const CustomWordImportProblem&) = default;
};

struct CustomWordImport {
    QList<CustomWord> words;                 // in file order
    QList<CustomWordImportProblem> problems; // in file order
};

// The word list: validation, its stored form and its plain-text file form.
namespace customwords {

// A row cleaned for storage: both sides trimmed, runs of white space in `heard` made one space
// (the pass matches any white space there), both in composed form (NFC). None when the written
// form is empty.
std::optional<CustomWord> cleaned(const CustomWord& word);

// The key rows are told apart by: the heard form, case-folded, white space collapsed.
QString keyOf(const CustomWord& word);

// Adds or replaces (same key) each of `incoming` in `list`, keeping the list's order for rows
// it had and appending new ones.
void merge(QList<CustomWord>& list, const QList<CustomWord>& incoming);

// The stored form: a compact JSON array of {"heard", "written", "lastUsed"}.
QByteArray encode(const QList<CustomWord>& words);
// None when the data is not a list of such objects.
std::optional<QList<CustomWord>> decode(const QByteArray& data);

// The file form, UTF-8: one `heard<TAB>written` a line, the written form alone for a vocabulary
// word. A backslash, a tab and a line break inside a form are written as "\\", "\t" and "\n".
QByteArray exportText(const QList<CustomWord>& words);
// Reads the file form. Blank lines are skipped; a line that cannot be read is reported and
// the others are still taken. A UTF-8 byte-order mark and CR LF line ends are accepted.
// `now` becomes the rows' lastUsed.
CustomWordImport importText(const QByteArray& data, double now = 0);

// The written forms as hints for a recogniser: most recently used first, each once, forms that
// span several lines left out.
QStringList hintWords(const QList<CustomWord>& words);

} // namespace customwords

// The replacement pass of a word list, built once per list and applied to many texts.
//
// Heard forms are matched on Unicode word boundaries (never inside a longer word), ignoring
// case, with any run of white space (line breaks too) where the heard form has a space. Where
// matches overlap the longest wins, then the leftmost. The written form replaces the match as it
// is, in its own case. A written form already present in the text, longer than a heard form
// inside it, is left alone, so running the pass again over its own output changes nothing for
// rows like "go" → "go home".
//
// Immutable once built; apply() may run on any thread.
class CustomWordReplacer {
public:
    struct Result {
        QString text;
        // The input's cursor moved by the replacements before it.
        std::optional<qsizetype> cursor;
        // Indices into the word list of the rows that changed the text.
        std::vector<int> used;
    };

    CustomWordReplacer() = default;
    explicit CustomWordReplacer(const QList<CustomWord>& words);

    bool isEmpty() const { return entries_.empty(); }
    QString apply(const QString& text) const { return apply(text, std::nullopt).text; }
    // With a cursor, a match that spans it is left alone and the cursor follows the text.
    Result apply(const QString& text, std::optional<qsizetype> cursor) const;
    // The ranges apply() replaces or keeps as the user wrote them, in order.
    std::vector<SpokenSpan> heardSpans(const QString& text) const;

private:
    struct Found {
        qsizetype start;
        qsizetype end;
        int entry;
    };
    std::vector<Found> find(const QString& text, std::optional<qsizetype> cursor) const;

    struct Entry {
        std::u32string pattern; // code points; U+0020 stands for any run of white space
        bool foldCase = true;   // heard forms ignore case; written forms (kept as they are) do not
        int word = 0;           // index into the list
        bool keep = false;      // a written form that stays as it is
    };
    std::vector<Entry> entries_;
    std::vector<QString> written_;
    // Entry indices by the first code point of their pattern (case-folded for heard forms).
    std::unordered_map<char32_t, std::vector<int>> byFirst_;
    std::unordered_map<char32_t, std::vector<int>> keptByFirst_;
};

} // namespace kelto
