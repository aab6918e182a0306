#pragma once

#include <QLatin1String>
#include <QString>

#include <cstddef>
#include <iterator>

namespace kelto::bench {

// Dictation with what the editor acts on: fillers, stutters, repeated phrases, technical
// terms, lower-case pronouns and sentence starts. A thousand words.
inline QString thousandWordDictation()
{
    static const char* const sentence[] = {"um",     "so",   "i",   "think",  "the",    "the",   "api",    "is",
                                           "ready.", "we",   "can", "ship",   "it",     "on",    "friday", "we",
                                           "can",    "ship", "it",  "on",     "friday", "and",   "uh",     "i'm",
                                           "sure",   "the",  "url", "works.", "don't",  "worry", "about",  "java",
                                           "script", "or",   "mac", "os",     "very",   "very",  "much",   "ok."};
    QString text;
    for (int i = 0; i < 1000; ++i) {
        if (i)
            text += u' ';
        text += QLatin1String(sentence[static_cast<std::size_t>(i) % std::size(sentence)]);
    }
    return text;
}

} // namespace kelto::bench
