#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kelto {

// The user's vocabulary as a decoding prompt: the words in the order given (most recently used
// first), joined by ", ", as many of them as fit in `maxTokens` by `tokenCount`. Words that do
// not fit are left out from the end, so the prompt is always whole words. Empty for no words or
// no room.
QString vocabularyPrompt(const QStringList& words, int maxTokens, const std::function<int(const QString&)>& tokenCount);

} // namespace kelto
