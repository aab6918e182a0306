/*
 * Finds the words that a pronunciation dictionary file lacks. Each answer is kept in known_, so
 * the file is read only when a call brings a word not yet looked up, and one pass settles all new
 * words of that call.
 */
#include "platform/sphinx/PocketSphinxDictionary.h"

#include "platform/sphinx/PocketSphinxRecognizer.h"

#include <QFile>
#include <QSet>

namespace kelto::sphinx {

PocketSphinxDictionary::PocketSphinxDictionary()
    : PocketSphinxDictionary(PocketSphinxModel::installedUsEnglish().dictionary)
{
}

PocketSphinxDictionary::PocketSphinxDictionary(QString path) : path_(std::move(path)) {}

QStringList PocketSphinxDictionary::unknownWords(const QStringList& words) const
{
    QSet<QByteArray> wanted;
    for (const QString& word : words) {
        const QString key = word.toLower();
        if (!key.isEmpty() && !known_.contains(key))
            wanted.insert(key.toUtf8());
    }
    if (!wanted.isEmpty()) {
        QFile file(path_);
        // With an unreadable file no word is reported and nothing is remembered, so the next call
        // tries again.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QSet<QByteArray> found;
        while (!file.atEnd() && found.size() < wanted.size()) {
            const QByteArray line = file.readLine();
            qsizetype end = 0;
            // Cutting at the bracket folds variants into their word: "read(2)" counts as "read".
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\n' && line[end] != '(')
                ++end;
            const QByteArray entry = line.left(end);
            if (wanted.contains(entry))
                found.insert(entry);
        }
        for (const QByteArray& key : std::as_const(wanted))
            known_.insert(QString::fromUtf8(key), found.contains(key));
    }
    QStringList unknown;
    for (const QString& word : words) {
        const QString key = word.toLower();
        // Compared in lower case but reported as written: "Foo" twice gives one entry, "Foo" and
        // "foo" give two.
        if (!key.isEmpty() && !known_.value(key, true) && !unknown.contains(word))
            unknown.append(word);
    }
    return unknown;
}

} // namespace kelto::sphinx
