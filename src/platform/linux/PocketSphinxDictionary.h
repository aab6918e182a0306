#pragma once

#include "platform/SpeechVocabulary.h"

#include <QHash>
#include <QString>

namespace kelto::linux_platform {

// The pronunciation dictionary of the system recogniser's model: one word a line, followed by
// its phones; alternative pronunciations as "word(2)". Words are looked up in lower case. Each
// answer is kept, so the file is read only for words not asked about before.
class PocketSphinxDictionary final : public SpeechVocabulary {
public:
    // The dictionary of the installed US English model.
    PocketSphinxDictionary();
    explicit PocketSphinxDictionary(QString path);

    // Nothing is reported when the dictionary cannot be read: there is then no system
    // recogniser to compare with.
    QStringList unknownWords(const QStringList& words) const override;

private:
    QString path_;
    mutable QHash<QString, bool> known_;
};

} // namespace kelto::linux_platform
