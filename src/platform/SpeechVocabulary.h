#pragma once

#include <QStringList>

namespace kelto {

// The words a speech recogniser can write. A recogniser with a fixed dictionary never writes a
// word it lacks, so a replacement listening for one can never apply to its output.
class SpeechVocabulary {
public:
    virtual ~SpeechVocabulary() = default;
    // Those of `words` the recogniser does not know, in the order given. Main thread.
    virtual QStringList unknownWords(const QStringList& words) const = 0;
};

} // namespace kelto
