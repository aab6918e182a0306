#include "recording/TranscriptComposer.h"

#include "text/SpeechAutoEditor.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kelto {

namespace {

bool endsWithSeparator(const QString& text)
{
    return text.endsWith(u' ') || text.endsWith(u'\n');
}

// Text that needs no space before it when it follows the active utterance's predecessor.
bool startsWithAttachingCharacter(const QString& text)
{
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case u' ': case u'\n': case u',': case u'.': case u'!': case u'?': case u':': case u';':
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
    case u' ': case u'\n': case u',': case u'.': case u'!': case u'?':
        return true;
    default:
        return false;
    }
}

QString cleanedUtterance(const QString& text)
{
    return SpeechAutoEditor::normalizeTechTermsAndAcronyms(SpeechAutoEditor::removeDuplicatePhrasesAndWords(text));
}

qsizetype clampTo(qsizetype value, qsizetype low, qsizetype high)
{
    return std::min(high, std::max(low, value));
}

qsizetype saturatingAdd(qsizetype a, qsizetype b)
{
    qsizetype sum = 0;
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
    insertionPrefix_ = std::move(prefix);
    normalizedPrefix_.reset();
}

const QString& TranscriptComposer::normalizedPrefix() const
{
    if (!normalizedPrefix_)
        normalizedPrefix_ = SpeechAutoEditor::normalizeTechTermsAndAcronyms(insertionPrefix_);
    return *normalizedPrefix_;
}

std::pair<QString, int> TranscriptComposer::buildFullTranscriptWithCursor() const
{
    QString active = currentActiveUtterance_;
    if (!active.isEmpty())
        active = cleanedUtterance(active);

    // The prefix gets the technical terms but no duplicate removal.
    const QString& prefix = insertionPrefix_.isEmpty() ? insertionPrefix_ : normalizedPrefix();

    QString full;
    full.reserve(prefix.size() + active.size() + insertionSuffix_.size() + 2);
    full += prefix;
    if (!full.isEmpty() && !active.isEmpty() && !endsWithSeparator(full) && !startsWithAttachingCharacter(active))
        full += u' ';
    full += active;
    const qsizetype cursor = full.size();
    if (!insertionSuffix_.isEmpty()) {
        if (!full.isEmpty() && !endsWithSeparator(full) && !suffixAttaches(insertionSuffix_))
            full += u' ';
        full += insertionSuffix_;
    }
    return {full, toCursor(cursor)};
}

void TranscriptComposer::commitCurrentUtteranceIntoPrefix()
{
    if (currentActiveUtterance_.isEmpty())
        return;
    const QString text = cleanedUtterance(currentActiveUtterance_);
    if (!text.isEmpty()) {
        if (insertionPrefix_.isEmpty())
            setPrefix(text);
        else if (endsWithSeparator(insertionPrefix_) || startsWithAttachingCharacter(text))
            setPrefix(insertionPrefix_ + text);
        else
            setPrefix(insertionPrefix_ + u' ' + text);
    }
    currentActiveUtterance_.clear();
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
    currentActiveUtterance_ = text;
    if (isFinal && !currentActiveUtterance_.isEmpty())
        commitCurrentUtteranceIntoPrefix();
    publish();
}

void TranscriptComposer::setCursor(const QString& text, qsizetype cursorLocation, qsizetype selectionLength)
{
    const qsizetype length = text.size();
    const qsizetype start = clampTo(cursorLocation, 0, length);
    const qsizetype end = std::min(length, saturatingAdd(cursorLocation, selectionLength));
    const qsizetype from = std::max(start, end);
    setPrefix(text.left(start));
    insertionSuffix_ = text.mid(from);
    currentActiveUtterance_.clear();
}

void TranscriptComposer::syncManualEdit(const QString& text, std::optional<qsizetype> cursorLocation)
{
    const qsizetype length = text.size();
    const qsizetype location = clampTo(cursorLocation.value_or(length), 0, length);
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
    setLiveTranscription(QString());
}

void TranscriptComposer::resetTextBuffer()
{
    clearWithoutPublishing();
    emit published(QString(), 0);
}

QString TranscriptComposer::finalText() const
{
    QString text = buildFullTranscriptWithCursor().first.trimmed();
    if (text.isEmpty())
        text = liveTranscription_;
    return cleanedUtterance(text);
}

} // namespace kelto
