/*
 * Turns a word list into edits on dictated text, and moves that list in and out of JSON and a
 * tab-separated text form. keyOf() decides which rows count as the same one, both for merge() and
 * for the import's duplicate report. CustomWordReplacer compiles the list into code point patterns
 * bucketed by first character. Its find() collects candidate matches, settles overlaps and returns
 * them in text order; apply() and heardSpans() both build on it. Offsets are UTF-16 units, while
 * patterns compare whole code points.
 */
#include "text/CustomWords.h"

#include "text/IcuText.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelto {

namespace customwords {

std::optional<CustomWord> cleaned(const CustomWord& word)
{
    CustomWord result;
    result.written = word.written.trimmed().normalized(QString::NormalizationForm_C);
    if (result.written.isEmpty())
        return std::nullopt;
    // simplified() also collapses inner white space. The written form is only trimmed, because its
    // spacing and line breaks are output as they are.
    result.heard = word.heard.simplified().normalized(QString::NormalizationForm_C);
    // A row that hears exactly what it writes is a vocabulary word.
    if (result.heard == result.written)
        result.heard.clear();
    // JSON has no NaN or infinity, and decode() refuses the whole list over one lastUsed that is
    // not a number. NaN would also break the sort in hintWords().
    result.lastUsed = std::isfinite(word.lastUsed) ? word.lastUsed : 0;
    return result;
}

QString keyOf(const CustomWord& word)
{
    // Normalises again because a vocabulary word takes its key from `written`, where cleaned()
    // leaves inner white space alone.
    return word.heardForm().simplified().normalized(QString::NormalizationForm_C).toCaseFolded();
}

void merge(QList<CustomWord>& list, const QList<CustomWord>& incoming)
{
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(keyOf(list[i]), i);
    for (const CustomWord& word : incoming) {
        const QString key = keyOf(word);
        if (auto it = index.constFind(key); it != index.cend()) {
            list[*it] = word;
        } else {
            // The size before the append is the new row's position. Indexing it lets a later
            // duplicate within `incoming` replace this row.
            index.insert(key, list.size());
            list.append(word);
        }
    }
}

QByteArray encode(const QList<CustomWord>& words)
{
    QJsonArray array;
    for (const CustomWord& word : words) {
        QJsonObject object;
        object.insert(QStringLiteral("heard"), word.heard);
        object.insert(QStringLiteral("written"), word.written);
        object.insert(QStringLiteral("lastUsed"), word.lastUsed);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<CustomWord>> decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<CustomWord> words;
    for (const QJsonValue& value : document.array()) {
        // One bad element rejects the whole list, so callers never get a partly read one and can
        // tell damage from an empty array, which gives an empty list.
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue heard = object.value(QLatin1String("heard"));
        const QJsonValue written = object.value(QLatin1String("written"));
        const QJsonValue lastUsed = object.value(QLatin1String("lastUsed"));
        if (!heard.isString() || !written.isString() || !lastUsed.isDouble() || written.toString().isEmpty())
            return std::nullopt;
        words.append({heard.toString(), written.toString(), lastUsed.toDouble()});
    }
    return words;
}

namespace {

QString escaped(const QString& form)
{
    QString out;
    out.reserve(form.size());
    for (const QChar c : form) {
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A backslash before anything other than \, t, n or r stays as it is.
QString unescaped(const QString& form)
{
    QString out;
    out.reserve(form.size());
    for (qsizetype i = 0; i < form.size(); ++i) {
        const QChar c = form[i];
        // A pair is consumed as one, so an escaped backslash followed by t gives a backslash and a
        // t, not a tab. A backslash at the very end has no partner and is copied.
        if (c == u'\\' && i + 1 < form.size()) {
            const QChar next = form[i + 1];
            const char16_t decoded = next == u'\\' ? u'\\'
                : next == u't'                     ? u'\t'
                : next == u'n'                     ? u'\n'
                : next == u'r'                     ? u'\r'
                                                   : 0;
            if (decoded) {
                out += QChar(decoded);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

QByteArray exportText(const QList<CustomWord>& words)
{
    QString text;
    for (const CustomWord& word : words) {
        if (!word.heard.isEmpty())
            text += escaped(word.heard) + QLatin1Char('\t');
        text += escaped(word.written) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

CustomWordImport importText(const QByteArray& data, double now)
{
    CustomWordImport result;
    QByteArray bytes = data;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Splitting before decoding works because the newline byte never occurs inside a multi-byte
    // UTF-8 sequence. It also confines a decoding error to its own line.
    const QList<QByteArray> lines = bytes.split('\n');
    QHash<QString, int> lineOfKey;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = decoder.decode(raw);
        if (decoder.hasError()) {
            result.problems.append({lineNumber, QStringLiteral("not UTF-8 text")});
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        // Tabs inside a form are still escaped here, so unescaping has to wait until after the
        // split.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 2) {
            result.problems.append({lineNumber, QStringLiteral("more than one tab")});
            continue;
        }
        CustomWord word;
        // The last field is the written form whether there are one or two. If it is empty after a
        // tab, the line is reported below; an empty first field makes a vocabulary word.
        word.written = unescaped(fields.back());
        if (fields.size() == 2)
            word.heard = unescaped(fields.front());
        word.lastUsed = now;
        const auto clean = cleaned(word);
        if (!clean) {
            result.problems.append({lineNumber, QStringLiteral("no written form")});
            continue;
        }
        const QString key = keyOf(*clean);
        // Both rows stay in `words`; it is merge() that lets the later one replace the earlier.
        if (auto earlier = lineOfKey.constFind(key); earlier != lineOfKey.cend()) {
            result.problems.append(
                {lineNumber, QStringLiteral("same heard form as line %1; this line is used").arg(*earlier)});
        }
        lineOfKey.insert(key, lineNumber);
        result.words.append(*clean);
    }
    return result;
}

QStringList hintWords(const QList<CustomWord>& words)
{
    std::vector<qsizetype> order(static_cast<std::size_t>(words.size()));
    std::iota(order.begin(), order.end(), 0);
    // Stable, so rows with equal lastUsed, such as those of one import, keep their list order.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return words[a].lastUsed > words[b].lastUsed; });
    QStringList hints;
    QSet<QString> seen;
    for (qsizetype i : order) {
        const QString& written = words[i].written;
        // Checked before simplified(), which would turn the line breaks into spaces and hide them.
        if (written.contains(QLatin1Char('\n')) || written.contains(QLatin1Char('\r')))
            continue;
        const QString form = written.simplified();
        if (form.isEmpty() || seen.contains(form))
            continue;
        seen.insert(form);
        hints.append(form);
    }
    return hints;
}

} // namespace customwords

// --- the replacement pass --------------------------------------------------------------------

namespace {

constexpr char32_t kAnySpace = U' ';

bool isSpace(char32_t c) { return icutext::isWhiteSpaceOrNewline(c); }

// Simple folding maps one code point to one, so pattern and text can be compared step by step. It
// also means that ß does not match ss.
char32_t fold(char32_t c) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

// The code points of `form`, each run of white space one kAnySpace.
std::u32string patternOf(const QString& form, bool foldCase)
{
    std::u32string pattern;
    bool lastWasSpace = false;
    for (const char32_t c : form.toUcs4()) {
        if (isSpace(c)) {
            // The empty check drops leading white space. Patterns are bucketed by their first code
            // point and find() skips starts at white space, so one that began with a space could
            // never match.
            if (!lastWasSpace && !pattern.empty())
                pattern += kAnySpace;
            lastWasSpace = true;
            continue;
        }
        lastWasSpace = false;
        pattern += foldCase ? fold(c) : c;
    }
    while (!pattern.empty() && pattern.back() == kAnySpace)
        pattern.pop_back();
    return pattern;
}

// `i` must be below `length`. An unpaired surrogate comes back as itself with one unit, so scans
// still move forward.
char32_t codePointAt(const char16_t* text, qsizetype length, qsizetype i, int* units)
{
    const char16_t c = text[i];
    if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(text[i + 1])) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *units = 1;
    return c;
}

} // namespace

// Each row gives up to two entries: the heard form, which apply() replaces, and the written form,
// which it protects. For "go" → "go home" these are the patterns "go" and "go home".
CustomWordReplacer::CustomWordReplacer(const QList<CustomWord>& words)
{
    for (qsizetype i = 0; i < words.size(); ++i) {
        const int word = static_cast<int>(i);
        // Added even when a pattern is empty, so that Entry::word indexes written_ and the
        // caller's list alike.
        written_.push_back(words[i].written);
        if (auto heard = patternOf(words[i].heardForm(), true); !heard.empty()) {
            byFirst_[heard.front()].push_back(static_cast<int>(entries_.size()));
            entries_.push_back({std::move(heard), true, word, false});
        }
        if (auto kept = patternOf(words[i].written, false); !kept.empty()) {
            keptByFirst_[kept.front()].push_back(static_cast<int>(entries_.size()));
            entries_.push_back({std::move(kept), false, word, true});
        }
    }
}

std::vector<CustomWordReplacer::Found> CustomWordReplacer::find(const QString& text,
                                                                std::optional<qsizetype> cursor) const
{
    std::vector<Found> chosen;
    if (entries_.empty() || text.isEmpty())
        return chosen;
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype length = text.size();

    std::vector<char> boundary(static_cast<std::size_t>(length) + 1, 0);
    const icu::UnicodeString source = icutext::alias(text);
    icu::BreakIterator& words = icutext::wordBreaker(source);
    for (int32_t b = words.first(); b != icu::BreakIterator::DONE; b = words.next())
        boundary[static_cast<std::size_t>(b)] = 1;

    // Where `entry` matches from `start`: its end, or -1.
    auto matchAt = [&](const Entry& entry, qsizetype start) -> qsizetype {
        qsizetype i = start;
        for (const char32_t want : entry.pattern) {
            if (i >= length)
                return -1;
            int n = 1;
            char32_t c = codePointAt(units, length, i, &n);
            if (want == kAnySpace) {
                if (!isSpace(c))
                    return -1;
                // Takes the whole run of white space for the pattern's single space, so "new york"
                // also matches across a line break.
                while (i < length && isSpace(c)) {
                    i += n;
                    if (i < length)
                        c = codePointAt(units, length, i, &n);
                }
                continue;
            }
            if ((entry.foldCase ? fold(c) : c) != want)
                return -1;
            i += n;
        }
        return i;
    };

    std::vector<Found> matches;
    for (qsizetype start = 0; start < length; ++start) {
        if (!boundary[static_cast<std::size_t>(start)])
            continue;
        int n = 1;
        const char32_t c = codePointAt(units, length, start, &n);
        if (isSpace(c))
            continue;
        auto tryBucket = [&](const std::unordered_map<char32_t, std::vector<int>>& buckets, char32_t key) {
            const auto it = buckets.find(key);
            if (it == buckets.end())
                return;
            for (const int e : it->second) {
                const qsizetype end = matchAt(entries_[static_cast<std::size_t>(e)], start);
                // `end > start` also rules out the -1 of a failed match before it is used as an
                // index. The boundary test keeps "go" from matching in "gone".
                if (end > start && boundary[static_cast<std::size_t>(end)])
                    matches.push_back({start, end, e});
            }
        };
        tryBucket(byFirst_, fold(c));
        tryBucket(keptByFirst_, c);
    }
    if (matches.empty())
        return chosen;

    // Longest first, then leftmost; a heard form before a kept written form of the same span.
    std::sort(matches.begin(), matches.end(), [&](const Found& a, const Found& b) {
        if (a.end - a.start != b.end - b.start)
            return a.end - a.start > b.end - b.start;
        if (a.start != b.start)
            return a.start < b.start;
        // On the text "Kelto", the vocabulary word "Kelto" matches both ways. The heard entry
        // wins, so apply() lists the row in `used`.
        return !entries_[static_cast<std::size_t>(a.entry)].keep && entries_[static_cast<std::size_t>(b.entry)].keep;
    });
    std::vector<char> taken(static_cast<std::size_t>(length), 0);
    for (const Found& m : matches) {
        // A cursor at either edge does not block a match. A skipped match takes no units, so a
        // shorter one can still win: in "new york" with the cursor at 4, the row "new york" is
        // passed over but a row "york" matches.
        if (cursor && m.start < *cursor && *cursor < m.end)
            continue;
        if (std::any_of(taken.begin() + m.start, taken.begin() + m.end, [](char t) { return t != 0; }))
            continue;
        // Kept forms take their units too. In "go home" the kept form takes all 7 first, so the 2
        // of "go" are refused.
        std::fill(taken.begin() + m.start, taken.begin() + m.end, 1);
        chosen.push_back(m);
    }
    // apply() copies from left to right, so it needs the matches by position and not by length.
    std::sort(chosen.begin(), chosen.end(), [](const Found& a, const Found& b) { return a.start < b.start; });

    return chosen;
}

std::vector<SpokenSpan> CustomWordReplacer::heardSpans(const QString& text) const
{
    std::vector<SpokenSpan> spans;
    for (const Found& m : find(text, std::nullopt))
        spans.emplace_back(m.start, m.end);
    return spans;
}

CustomWordReplacer::Result CustomWordReplacer::apply(const QString& text, std::optional<qsizetype> cursor) const
{
    Result result{text, cursor, {}};
    const std::vector<Found> chosen = find(text, cursor);
    if (chosen.empty())
        return result;
    const qsizetype length = text.size();

    QString out;
    out.reserve(length + 16);
    qsizetype copied = 0;
    for (const Found& m : chosen) {
        const Entry& entry = entries_[static_cast<std::size_t>(m.entry)];
        // `copied` does not move, so the kept words go out unchanged with the next stretch of
        // text.
        if (entry.keep)
            continue;
        const QString& replacement = written_[static_cast<std::size_t>(entry.word)];
        out.append(QStringView(text).mid(copied, m.start - copied));
        out.append(replacement);
        copied = m.end;
        // Match offsets refer to the input, so the test uses the input cursor while the shift adds
        // up in the result's. For "go" → "go home" on "go now" with the cursor at 6, the shift is
        // 7 - 2 = 5 and the cursor becomes 11, the end of "go home now".
        if (cursor && *cursor >= m.end)
            *result.cursor += replacement.size() - (m.end - m.start);
        if (std::find(result.used.begin(), result.used.end(), entry.word) == result.used.end())
            result.used.push_back(entry.word);
    }
    out.append(QStringView(text).mid(copied));
    result.text = std::move(out);
    return result;
}

} // namespace kelto
