#pragma once

#include <QString>

namespace kelto {

class PreferencesStore;

// Turns raw recogniser output into text fit to paste: repeated phrases and stutters, filler
// sounds, technical terms and acronyms, the lone pronoun, a few contractions and sentence starts.
//
// Stateless: every operation takes a string and returns a new one. The rules are fixed ICU
// regular expressions on UTF-16, each compiled once per process and shared; all operations may
// run on any thread, concurrently.
class SpeechAutoEditor {
public:
    // The three switchable steps of the full pass.
    struct Options {
        bool removeStutters = true;      // "RemoveStutters"
        bool removeFillerWords = true;   // "RemoveFillerWords"
        bool smartCapitalization = true; // "SmartCapitalization"

        // A key that is absent or does not hold a boolean counts as on.
        static Options fromPreferences(const PreferencesStore& preferences);
    };

    SpeechAutoEditor() = delete;

    // The full pass over a finished dictation, with the switches the user chose
    // (Options::fromPreferences).
    static QString polishTranscript(const QString& text, const Options& options);

    // Repeated phrases (word walk), repeated function words, any word said three times or more.
    static QString removeDuplicatePhrasesAndWords(const QString& text);
    // The ordered table of technical terms and acronyms.
    static QString normalizeTechTermsAndAcronyms(const QString& text);
    // "um", "uh", "ah", ... with a following comma and white space; runs of white space.
    static QString stripPureFillerSounds(const QString& text);
    // The lone pronoun, a few contractions, the first letter and sentence starts.
    static QString applySmartCapitalizationAndContractions(const QString& text);
};

} // namespace kelto
