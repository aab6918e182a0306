/*
 * Tries the whole list first, then bisects on the number of leading words, which relies on longer
 * prompts not counting fewer tokens.
 */
#include "whisper/VocabularyPrompt.h"

namespace kelto {

QString vocabularyPrompt(const QStringList& words, int maxTokens, const std::function<int(const QString&)>& tokenCount)
{
    if (words.isEmpty() || maxTokens <= 0)
        return {};
    const auto prompt = [&](qsizetype count) { return words.first(count).join(QStringLiteral(", ")); };
    const auto fits = [&](qsizetype count) { return tokenCount(prompt(count)) <= maxTokens; };
    if (fits(words.size()))
        return prompt(words.size());
    // The longest run of leading words that fits: `fitting` fits, `tooMany` does not.
    qsizetype fitting = 0;
    qsizetype tooMany = words.size();
    // With 10 words of which 6 fit, (fitting, tooMany) goes (0, 10), (5, 10), (5, 7), (6, 7).
    while (tooMany - fitting > 1) {
        const qsizetype middle = fitting + (tooMany - fitting) / 2;
        if (fits(middle))
            fitting = middle;
        else
            tooMany = middle;
    }
    return prompt(fitting);
}

} // namespace kelto
