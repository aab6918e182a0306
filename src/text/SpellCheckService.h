#pragma once

#include <QList>
#include <QString>

namespace kelto {

// A range of a text in UTF-16 code units.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The last pass before pasting: restores the apostrophe in common English contractions written
// without it ("dont", "im", "thats", ...). A fixed word-for-word table over Unicode word
// boundaries; no dictionary, and the same table whatever the dictation language.
//
// No mutable state: usable from any thread.
class SpellCheckService {
public:
    struct Result {
        QString corrected;
        // Always empty; kept so callers can show corrections once there are any to show.
        QList<TextRange> correctedRanges;
    };

    // `language` is the dictation language; the result does not depend on it.
    Result checkAndCorrectSpelling(const QString& text, const QString& language) const;
};

} // namespace kelto
