/*
 * Holds dictated text as a prefix, a raw active utterance and a suffix, and joins them into one
 * string with a cursor. Recogniser feeds replace the active utterance and publish; a commit cleans
 * it, folds it into the prefix and records its range, which a later spoken scratch can remove.
 * compose() previews that commit without changing state, so the scratch and spacing rules in the
 * two belong together. User edits pass through followEdit() first, while the old pieces still
 * stand, because it compares the new text with what they compose to. Stored ranges count in prefix
 * plus suffix, without the active text.
 */
#include "recording/TranscriptComposer.h"

#include "text/CustomWords.h"
#include "text/LineBreaks.h"
#include "text/SpeechAutoEditor.h"
#include "text/SpokenCommands.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kelto {

namespace {

bool endsWithSeparator(const QString& text) { return text.endsWith(u' ') || text.endsWith(u'\n'); }

// Text that needs no space before it when it follows the active utterance's predecessor.
bool startsWithAttachingCharacter(const QString& text)
{
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case u' ':
    case u'\n':
    case u',':
    case u'.':
    case u'!':
    case u'?':
    case u':':
    case u';':
        return true;
    default:
        return false;
    }
}

// The suffix list lacks ':' and ';': a suffix starting with them still gets a separator space.
bool suffixAttaches(const QString& suffix)
{
    if (suffix.isEmpty())
        return false;
    switch (suffix.front().unicode()) {
    case u' ':
    case u'\n':
    case u',':
    case u'.':
    case u'!':
    case u'?':
        return true;
    default:
        return false;
    }
}

QString cleanedUtterance(const QString& text)
{
    return SpeechAutoEditor::normalizeTechTermsAndAcronyms(SpeechAutoEditor::removeDuplicatePhrasesAndWords(text));
}

// Duplicate removal joins words with single spaces: with spoken commands on, the line breaks
// they write must survive it, so each line is cleaned on its own.
QString cleanedByLine(const QString& text)
{
    if (!text.contains(u'\n'))
        return SpeechAutoEditor::removeDuplicatePhrasesAndWords(text);
    // Each call sees one line only, so a repetition that spans a break is left alone.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = SpeechAutoEditor::removeDuplicatePhrasesAndWords(line);
    return lines.join(u'\n');
}

// The range of `text` without the spaces at its ends, placed at `offset`.
TranscriptComposer::Utterance spanOf(const QString& text, qsizetype offset)
{
    // Example: " hi " at offset 5 gives {6, 8}. Line breaks stay inside the range, and text of
    // spaces alone gives an empty range at its end.
    qsizetype start = 0, end = text.size();
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return {offset + start, offset + end};
}

// Removes utterance `index` from `doc`, with one space that separated it, and moves the others.
// `gap` is the insertion point in `doc` and moves with it.
void removeUtterance(QString& doc, qsizetype& gap, std::vector<TranscriptComposer::Utterance>& utterances,
                     std::size_t index)
{
    // Copied out first, because the erase below invalidates the element.
    qsizetype start = utterances[index].start, end = utterances[index].end;
    utterances.erase(utterances.begin() + static_cast<std::ptrdiff_t>(index));
    // Taking one neighbouring space keeps a single one between the remaining words: removing {4,
    // 7} from "one two three" cuts from 3 to 7 and leaves "one three". At the start of the text
    // the space after the utterance goes instead.
    if (start > 0 && doc[start - 1] == u' ')
        --start;
    else if (end < doc.size() && doc[end] == u' ')
        ++end;
    doc.remove(start, end - start);
    const qsizetype removed = end - start;
    // The gap moves back only by the removed characters that lay before it: with gap 5 and a cut
    // from 3 to 8 it becomes 3. A cut entirely behind the gap gives a negative difference, which
    // max() turns into 0.
    gap -= std::max<qsizetype>(0, std::min(gap, end) - start);
    for (auto& u : utterances) {
        if (u.start >= end) {
            u.start -= removed;
            u.end -= removed;
        }
    }
}

qsizetype clampTo(qsizetype value, qsizetype low, qsizetype high) { return std::min(high, std::max(low, value)); }

qsizetype saturatingAdd(qsizetype a, qsizetype b)
{
    qsizetype sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of `b` tells
    // which limit to return.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qsizetype>::max() : std::numeric_limits<qsizetype>::min();
    return sum;
}

int toCursor(qsizetype offset)
{
    return static_cast<int>(std::min<qsizetype>(offset, std::numeric_limits<int>::max()));
}

} // namespace

TranscriptComposer::TranscriptComposer(QObject* parent) : QObject(parent) {}

TranscriptComposer::~TranscriptComposer() = default;

void TranscriptComposer::setPrefix(QString prefix)
{
    // Each change of the prefix has to come through here: assigning the member directly would
    // leave the cached normalised copy describing the old text.
    insertionPrefix_ = std::move(prefix);
    normalizedPrefix_.reset();
}

// Filled on first use after a change. The returned reference points into the cache, so it must not
// be held across setPrefix().
const QString& TranscriptComposer::normalizedPrefix() const
{
    if (!normalizedPrefix_)
        normalizedPrefix_ = SpeechAutoEditor::normalizeTechTermsAndAcronyms(insertionPrefix_);
    return *normalizedPrefix_;
}

// The active utterance is stored raw, so a new table also applies to words already in progress.
// Committed text is not searched for commands again.
void TranscriptComposer::setSpokenCommands(const SpokenCommandTable* table,
                                           std::shared_ptr<const CustomWordReplacer> keep)
{
    spokenCommands_ = table;
    keepWords_ = std::move(keep);
}

TranscriptComposer::Cleaned TranscriptComposer::clean(const QString& text, bool withCommands) const
{
    // Without a table the result has no scratches and no glue flags, so the callers need no
    // separate case for it.
    if (!spokenCommands_)
        return {cleanedUtterance(text)};
    Cleaned cleaned;
    QString formatted = text;
    if (withCommands) {
        // The protected spans are found in the same raw `text` that apply() receives; taken from
        // cleaned text, their positions would no longer fit.
        const auto keep = keepWords_ ? keepWords_->heardSpans(text) : std::vector<SpokenSpan>{};
        SpokenCommands::Result r = SpokenCommands::apply(*spokenCommands_, text, keep);
        formatted = std::move(r.text);
        cleaned.scratches = r.scratches;
        cleaned.gluesLeft = r.gluesLeft;
        cleaned.gluesRight = r.gluesRight;
    }
    // Commands run before this step so that the line breaks they write are already there for
    // cleanedByLine() to split on.
    cleaned.text = SpeechAutoEditor::normalizeTechTermsAndAcronyms(cleanedByLine(formatted));
    return cleaned;
}

TranscriptComposer::Composition TranscriptComposer::compose() const
{
    Cleaned active;
    if (!currentActiveUtterance_.isEmpty())
        active = clean(currentActiveUtterance_, true);

    // "scratch that" in the utterance in progress hides earlier utterances until it is committed.
    QString doc;
    // From here `gap` is the insertion point in prefix + suffix, the coordinates the stored ranges
    // use.
    qsizetype gap = insertionPrefix_.size();
    // A copy, so a hidden utterance comes back if the next partial result no longer contains the
    // command.
    std::vector<Utterance> utterances = utterances_;
    const bool hides = active.scratches > 0 && !utterances.empty();
    if (hides) {
        doc = insertionPrefix_ + insertionSuffix_;
        // Newest first, one per scratch; scratches beyond the number of utterances have no effect.
        for (int n = 0; n < active.scratches && !utterances.empty(); ++n)
            removeUtterance(doc, gap, utterances, utterances.size() - 1);
    }
    // A removed utterance may have stood on either side of the caret, so both pieces are cut again
    // from `doc` at the moved gap.
    const QString prefixText = hides ? doc.left(gap) : QString();
    const QString& rawPrefix = hides ? prefixText : insertionPrefix_;
    const QString suffix = hides ? doc.mid(gap) : insertionSuffix_;

    // The prefix gets the technical terms but no duplicate removal.
    const QString prefix = rawPrefix.isEmpty()
        ? QString()
        : (hides ? SpeechAutoEditor::normalizeTechTermsAndAcronyms(rawPrefix) : normalizedPrefix());

    Composition c;
    QString& full = c.full;
    full.reserve(prefix.size() + active.text.size() + suffix.size() + 2);
    full += prefix;
    // "Hello" and "world" get a space, "Hello" and ", world" do not. prefixGluesRight_ describes
    // the end of the stored prefix, so it does not count once scratches have altered that prefix.
    if (!full.isEmpty() && !active.text.isEmpty() && !endsWithSeparator(full) &&
        !startsWithAttachingCharacter(active.text) && !active.gluesLeft && !(prefixGluesRight_ && !hides))
        full += u' ';
    const qsizetype activeStart = full.size();
    full += active.text;
    // Taken before the suffix separator, so the cursor sits directly behind the spoken words.
    c.cursor = full.size();
    if (!suffix.isEmpty()) {
        if (!full.isEmpty() && !endsWithSeparator(full) && !suffixAttaches(suffix))
            full += u' ';
    }
    const qsizetype suffixStart = full.size();
    full += suffix;

    // Where the utterances are shown; those in a prefix the technical terms changed in length
    // cannot be placed and are left out.
    const bool prefixPlaced = prefix.size() == rawPrefix.size();
    // Ranges behind the gap shift by what was put in front of the suffix. With prefix "one two"
    // (gap 7), active "three" and suffix " four", suffixStart is 13, and the range {8, 12} becomes
    // {14, 18}. A range that spans the gap is left out.
    for (const Utterance& u : utterances) {
        if (u.start >= gap)
            c.utterances.push_back({u.start - gap + suffixStart, u.end - gap + suffixStart});
        else if (prefixPlaced && u.end <= gap)
            c.utterances.push_back(u);
    }
    if (!active.text.trimmed().isEmpty())
        c.utterances.push_back(spanOf(active.text, activeStart));
    return c;
}

std::pair<QString, int> TranscriptComposer::buildFullTranscriptWithCursor() const
{
    const Composition c = compose();
    return {c.full, toCursor(c.cursor)};
}

void TranscriptComposer::commitCurrentUtteranceIntoPrefix()
{
    if (currentActiveUtterance_.isEmpty())
        return;
    // Cleaned afresh from the raw text, with the same call compose() makes, so the commit acts on
    // the same scratches and glue flags as the preview.
    const Cleaned cleaned = clean(currentActiveUtterance_, true);
    if (cleaned.scratches > 0 && !utterances_.empty()) {
        QString doc = insertionPrefix_ + insertionSuffix_;
        qsizetype gap = insertionPrefix_.size();
        for (int n = 0; n < cleaned.scratches && !utterances_.empty(); ++n)
            removeUtterance(doc, gap, utterances_, utterances_.size() - 1);
        setPrefix(doc.left(gap));
        insertionSuffix_ = doc.mid(gap);
        // The flag described the end of the old prefix, which the removal has replaced.
        prefixGluesRight_ = false;
    }
    const QString& text = cleaned.text;
    if (!text.isEmpty()) {
        // Read again, since the scratches above may have moved the insertion point.
        const qsizetype gap = insertionPrefix_.size();
        QString added;
        if (insertionPrefix_.isEmpty() || endsWithSeparator(insertionPrefix_) || startsWithAttachingCharacter(text) ||
            cleaned.gluesLeft || prefixGluesRight_)
            added = text;
        else
            added = u' ' + text;
        setPrefix(insertionPrefix_ + added);
        // Utterances in the suffix move right by the inserted length, separator included: at gap
        // 5, adding " new" turns {6, 9} into {10, 13}.
        for (Utterance& u : utterances_) {
            if (u.start >= gap) {
                u.start += added.size();
                u.end += added.size();
            }
        }
        // spanOf() drops the separator from the range: " world" added at 5 is recorded as {6, 11}.
        // Appending keeps the list in order of dictation, not of position, which is what
        // scratching from the back relies on. Text of blanks alone is inserted but gets no range.
        if (!text.trimmed().isEmpty())
            utterances_.push_back(spanOf(added, gap));
        prefixGluesRight_ = cleaned.gluesRight;
    }
    currentActiveUtterance_.clear();
}

void TranscriptComposer::followEdit(const QString& text)
{
    // The composed text includes the active utterance, so words still in progress get a range here
    // and survive the edit as a dictated utterance. The caller must then split `text` into the new
    // prefix and suffix and clear the active utterance, or those words would appear twice.
    const Composition old = compose();
    const QString& before = old.full;
    const qsizetype shorter = std::min(before.size(), text.size());
    qsizetype common = 0;
    while (common < shorter && before[common] == text[common])
        ++common;
    qsizetype tail = 0;
    // The bound keeps the two matches from overlapping: for "aa" changed to "a", the front match
    // takes the one character and the tail stays 0.
    while (tail < shorter - common && before[before.size() - 1 - tail] == text[text.size() - 1 - tail])
        ++tail;
    const qsizetype changedEnd = before.size() - tail;
    const qsizetype delta = text.size() - before.size();
    utterances_.clear();
    // Example: "one two three" edited to "one 2 three" has common 4, changedEnd 7 and delta -2.
    // {0, 3} stays, {4, 7} is dropped and {8, 13} becomes {6, 11}.
    for (const Utterance& u : old.utterances) {
        if (u.end <= common)
            utterances_.push_back(u);
        else if (u.start >= changedEnd)
            utterances_.push_back({u.start + delta, u.end + delta});
    }
    prefixGluesRight_ = false;
}

void TranscriptComposer::setLiveTranscription(const QString& text)
{
    if (text == liveTranscription_)
        return;
    liveTranscription_ = text;
    emit liveTranscriptionChanged(liveTranscription_);
}

void TranscriptComposer::publish()
{
    // Both values are local copies, so a slot that changes the composer during the first signal
    // does not alter what published() carries.
    const auto [full, cursor] = buildFullTranscriptWithCursor();
    setLiveTranscription(full);
    emit published(full, cursor);
}

void TranscriptComposer::feedSystemRecognizerResult(const QString& text)
{
    if (text.isEmpty())
        return;
    if (!currentActiveUtterance_.isEmpty()) {
        // A shorter result that starts differently means the recogniser dropped the old text
        // and began a new utterance: keep the old text before it is replaced.
        const QStringList oldWords = currentActiveUtterance_.split(u' ', Qt::SkipEmptyParts);
        const QStringList newWords = text.split(u' ', Qt::SkipEmptyParts);
        const qsizetype n = std::min(oldWords.size(), newWords.size());
        bool startsDifferently = true;
        if (n > 0) {
            // Two words are compared, or one if either side has only one, ignoring case. "send
            // the" after "send the file" is a revision and replaces it; "thank you" after "please
            // send the file" commits the old words first.
            const qsizetype k = n >= 2 ? 2 : 1;
            startsDifferently = false;
            for (qsizetype i = 0; i < k; ++i) {
                if (oldWords[i].toLower() != newWords[i].toLower())
                    startsDifferently = true;
            }
        }
        if (newWords.size() < oldWords.size() && startsDifferently)
            commitCurrentUtteranceIntoPrefix();
    }
    currentActiveUtterance_ = text;
    publish();
}

void TranscriptComposer::feedOfflineUpdate(const QString& text, bool isFinal)
{
    // An empty update, final or not, discards the words in progress without committing them.
    currentActiveUtterance_ = text;
    if (isFinal && !currentActiveUtterance_.isEmpty())
        commitCurrentUtteranceIntoPrefix();
    publish();
}

void TranscriptComposer::setCursor(const QString& text, qsizetype cursorLocation, qsizetype selectionLength)
{
    const qsizetype length = text.size();
    const qsizetype start = clampTo(cursorLocation, 0, length);
    // A very large selection length saturates and is then cut to the text's end, so it selects
    // everything after the caret.
    const qsizetype end = std::min(length, saturatingAdd(cursorLocation, selectionLength));
    // A negative length would put `end` before `start`; this makes it an empty selection.
    const qsizetype from = std::max(start, end);
    followEdit(text);
    // The selection leaves the text (the next words replace it), and with it what it touched.
    std::erase_if(utterances_, [&](const Utterance& u) {
        const bool inSelection = from > start && u.start < from && start < u.end;
        const bool splitByCaret = u.start < start && start < u.end;
        return inSelection || splitByCaret;
    });
    // Closes the hole the selection leaves: with 4 to 7 selected in "one two three", {8, 13}
    // becomes {5, 10}, its place in "one " + " three".
    for (Utterance& u : utterances_) {
        if (u.start >= from) {
            u.start -= from - start;
            u.end -= from - start;
        }
    }
    setPrefix(text.left(start));
    insertionSuffix_ = text.mid(from);
    // The words in progress are already part of `text` and now lie in one of the pieces.
    currentActiveUtterance_.clear();
}

void TranscriptComposer::syncManualEdit(const QString& text, std::optional<qsizetype> cursorLocation)
{
    const qsizetype length = text.size();
    const qsizetype location = clampTo(cursorLocation.value_or(length), 0, length);
    followEdit(text);
    // An utterance the caret now splits is the user's to edit.
    std::erase_if(utterances_, [&](const Utterance& u) { return u.start < location && location < u.end; });
    setPrefix(text.left(location));
    insertionSuffix_ = text.mid(location);
    currentActiveUtterance_.clear();
    setLiveTranscription(text);
}

void TranscriptComposer::clearWithoutPublishing()
{
    setPrefix(QString());
    insertionSuffix_.clear();
    currentActiveUtterance_.clear();
    utterances_.clear();
    prefixGluesRight_ = false;
    setLiveTranscription(QString());
}

void TranscriptComposer::resetTextBuffer()
{
    clearWithoutPublishing();
    emit published(QString(), 0);
}

QString TranscriptComposer::finalText() const
{
    const QString full = buildFullTranscriptWithCursor().first;
    // Line breaks said at either end are part of the text.
    QString text = spokenCommands_ ? trimmedKeepingLineBreaks(full) : full.trimmed();
    // If the pieces hold nothing but blanks, the text last shown is delivered instead.
    if (text.trimmed().isEmpty())
        text = liveTranscription_;
    // Commands are off because compose() has already applied them. Cleaning the whole text also
    // reaches repetitions across two utterances, which cleaning each one alone cannot see.
    return clean(text, false).text;
}

} // namespace kelto
