/*
 * Checks how spoken phrases such as "comma" or "new line" turn into written marks.
 * SpokenCommands::apply takes the table of one language and a text, and returns the new text, a
 * count of scratches that reach back beyond it, and whether the text attaches to its neighbours.
 * One parameterised test serves the tables of all five languages. The separate tests cover
 * attachment, the user's custom words, and the command lists themselves.
 */
#include "QtPrinters.h"

#include "text/CustomWords.h"
#include "text/SpokenCommands.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// One spoken text in one language and what it writes.
struct CommandCase {
    const char* locale;
    const char* input;
    const char* expected;
    // Rows that leave this out still check it, so a text with no "scratch that" must report 0.
    int scratches = 0;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.locale << ": \"" << c.input << '"'; }

// Within this namespace the fixture hides the class of the same name in kelto, which is why the
// real table is written kelto::SpokenCommandTable throughout.
class SpokenCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SpokenCommandTable, WritesTheMarks)
{
    const CommandCase& c = GetParam();
    const auto result = SpokenCommands::apply(kelto::SpokenCommandTable::forLocale(QString::fromUtf8(c.locale)),
                                              QString::fromUtf8(c.input));
    EXPECT_EQ(result.text, QString::fromUtf8(c.expected));
    // A scratch is counted only when nothing is left before it in the same text: "one two scratch
    // that" deletes its own words and gives 0, while "Scratch that. Scratch that." finds nothing
    // to delete and gives 2.
    EXPECT_EQ(result.scratches, c.scratches);
}

// In "Hello. New line. How are you?" the stop after "Hello" stays and the one after the command
// goes with it. In "Is it? Question mark." the spoken mark does not double the one already there.
// A capital is lowered after a comma ("But" to "but") but kept after a line break ("Thanks").
// "literal" escapes only a command right behind it: "literal literal" writes one "literal", and
// "the literal meaning" is unchanged. Text without commands keeps its spacing, outer spaces
// included.
INSTANTIATE_TEST_SUITE_P(
    English, SpokenCommandTable,
    ::testing::Values(
        CommandCase{"en-US", "hello comma world", "hello, world"},
        // The recogniser's own punctuation around command words leaves no stray marks.
        CommandCase{"en-US", "Hello, comma, world.", "Hello, world."},
        CommandCase{"en-US", "Hello. New line. How are you?", "Hello.\nHow are you?"},
        CommandCase{"en-US", "Is it? Question mark.", "Is it?"},
        CommandCase{"en-US", "Stop here. Full stop.", "Stop here."},
        // A capital the recogniser gave after its own full stop goes when the mark ends no sentence;
        // "NASA" and "I" keep theirs.
        CommandCase{"en-US", "I think so comma. But not now", "I think so, but not now"},
        CommandCase{"en-US", "Call me comma. NASA said", "Call me, NASA said"},
        CommandCase{"en-US", "So colon. I agree", "So: I agree"},
        CommandCase{"en-US", "Dear Anna comma. New line. Thanks.", "Dear Anna,\nThanks."},
        CommandCase{"en-US", "NEW LINE", "\n"},
        // At the start and at the end.
        CommandCase{"en-US", "new line at the start", "\nat the start"},
        CommandCase{"en-US", "comma and more", ", and more"},
        CommandCase{"en-US", "ends here new paragraph", "ends here\n\n"},
        CommandCase{"en-US", "that is all period", "that is all."},
        CommandCase{"en-US", "wow exclamation point", "wow!"}, CommandCase{"en-US", "wow exclamation mark", "wow!"},
        CommandCase{"en-US", "first semicolon second semi colon third", "first; second; third"},
        CommandCase{"en-US", "he said open quote hello close quote", "he said “hello”"},
        CommandCase{"en-US", "see open paren below close paren period", "see (below)."},
        CommandCase{"en-US", "well hyphen known", "well-known"}, CommandCase{"en-US", "wait dash what", "wait – what"},
        // "literal" writes the command's words.
        CommandCase{"en-US", "literal new line", "new line"},
        CommandCase{"en-US", "type literal comma here", "type comma here"},
        CommandCase{"en-US", "Literal, New line.", "New line."}, CommandCase{"en-US", "literal literal", "literal"},
        CommandCase{"en-US", "the literal meaning", "the literal meaning"},
        CommandCase{"en-US", "literal scratch that", "scratch that"},
        // Words that merely contain a command are words.
        CommandCase{"en-US", "the periodic table and a commander", "the periodic table and a commander"},
        CommandCase{"en-US", "  spaced   words  ", "  spaced   words  "},
        // "scratch that": what came before it in the same text, else one earlier utterance.
        CommandCase{"en-US", "scratch that", "", 1}, CommandCase{"en-US", "Scratch that. Scratch that.", "", 2},
        CommandCase{"en-US", "one two scratch that", "", 0},
        CommandCase{"en-US", "one two scratch that three", "three", 0},
        CommandCase{"en-US", "Scratch that. Let's go", "Let's go", 1},
        // A language without a table of its own uses the English one.
        CommandCase{"hi-IN", "one comma two", "one, two"}));

// Commands may follow one another directly: "Punkt Neue Zeile" writes a full stop and then a line
// break. In "gut. Punkt. Neuer Absatz." three stops were heard or spoken around the commands, yet
// only one is written before the blank line.
INSTANTIATE_TEST_SUITE_P(
    German, SpokenCommandTable,
    ::testing::Values(CommandCase{"de-DE", "Hallo Komma Welt", "Hallo, Welt"},
                      CommandCase{"de-DE", "Das ist gut Punkt Neue Zeile Danke", "Das ist gut.\nDanke"},
                      CommandCase{"de-DE", "Das ist gut. Punkt. Neuer Absatz.", "Das ist gut.\n\n"},
                      CommandCase{"de-DE", "Wirklich Fragezeichen", "Wirklich?"},
                      CommandCase{"de-DE", "Anführungszeichen auf Hallo Anführungszeichen zu", "„Hallo“"},
                      CommandCase{"de-DE", "Klammer auf siehe unten Klammer zu", "(siehe unten)"},
                      CommandCase{"de-DE", "Nord Bindestrich Süd", "Nord-Süd"},
                      CommandCase{"de-DE", "wörtlich Punkt", "Punkt"}, CommandCase{"de-DE", "Streich das.", "", 1}));

// Both the straight and the curly apostrophe must match, as in "d'interrogation" and
// "d’exclamation". Hyphenated phrases count as one command, so "point-virgule" gives a semicolon,
// not a full stop and a comma. The guillemets bring their own no-break spaces, while "!" and ":"
// follow the word without a space.
INSTANTIATE_TEST_SUITE_P(
    French, SpokenCommandTable,
    ::testing::Values(
        // The longest phrase wins: "point d'interrogation" over "point".
        CommandCase{"fr-FR", "Bonjour virgule ça va point d'interrogation", "Bonjour, ça va?"},
        CommandCase{"fr-FR", "Quelle joie point d’exclamation", "Quelle joie!"},
        CommandCase{"fr-FR", "Fin de phrase point à la ligne Merci", "Fin de phrase.\nMerci"},
        CommandCase{"fr-FR", "Voici deux-points la liste", "Voici: la liste"},
        CommandCase{"fr-FR", "un point-virgule deux", "un; deux"},
        CommandCase{"fr-FR", "ouvrez les guillemets oui fermez les guillemets", "«\u00A0oui\u00A0»"},
        CommandCase{"fr-FR", "littéral virgule", "virgule"}, CommandCase{"fr-FR", "Efface ça.", "", 1}));

// "punto y coma" has to win over its parts "punto" and "coma", or the row would yield a full stop,
// a "y" and a comma. The question command writes only the closing mark; no opening one is added
// before "qué".
INSTANTIATE_TEST_SUITE_P(
    Spanish, SpokenCommandTable,
    ::testing::Values(CommandCase{"es-ES", "Hola coma qué tal signo de interrogación", "Hola, qué tal?"},
                      CommandCase{"es-ES", "uno punto y coma dos", "uno; dos"},
                      CommandCase{"es-ES", "fin punto nueva línea sigue", "fin.\nsigue"},
                      CommandCase{"es-ES", "abrir comillas sí cerrar comillas", "«sí»"},
                      CommandCase{"es-ES", "literal coma", "coma"}, CommandCase{"es-ES", "borra eso", "", 1}));

// Three phrases begin with "punto" and give different marks: "punto interrogativo" a question
// mark, "punto e virgola" a semicolon, and "punto a capo" a full stop with a line break.
INSTANTIATE_TEST_SUITE_P(Italian, SpokenCommandTable,
                         ::testing::Values(CommandCase{"it-IT", "Ciao virgola come stai punto interrogativo",
                                                       "Ciao, come stai?"},
                                           CommandCase{"it-IT", "uno punto e virgola due", "uno; due"},
                                           CommandCase{"it-IT", "fine punto a capo segue", "fine.\nsegue"},
                                           CommandCase{"it-IT", "apri parentesi nota chiudi parentesi", "(nota)"},
                                           CommandCase{"it-IT", "letterale virgola", "virgola"},
                                           CommandCase{"it-IT", "cancella quello", "", 1}));

TEST(SpokenCommands, TellWhichWayTheTextAttaches)
{
    const auto& english = kelto::SpokenCommandTable::forLocale(QStringLiteral("en-GB"));
    // The text becomes ", then". It begins with a mark that belongs to the word before it, so
    // whoever joins it to earlier text must put no space in between.
    const auto comma = SpokenCommands::apply(english, QStringLiteral("comma then"));
    EXPECT_TRUE(comma.gluesLeft);
    EXPECT_FALSE(comma.gluesRight);
    // The text ends in an opening bracket, so the next text must follow without a space. The left
    // side starts with a plain word and stays free.
    const auto open = SpokenCommands::apply(english, QStringLiteral("see open paren"));
    EXPECT_FALSE(open.gluesLeft);
    EXPECT_TRUE(open.gluesRight);
    // Spaces around plain words do not count as attachment on either side.
    const auto words = SpokenCommands::apply(english, QStringLiteral(" plain words "));
    EXPECT_FALSE(words.gluesLeft);
    EXPECT_FALSE(words.gluesRight);
}

TEST(SpokenCommands, LeaveTheUsersOwnWordsAlone)
{
    // A custom word whose heard form holds command words is the user's word; commands elsewhere
    // in the text still work.
    const CustomWordReplacer words(
        {{QStringLiteral("full stop cafe"), QStringLiteral("Full Stop Café")}, {QString(), QStringLiteral("Kelto")}});
    const auto& english = kelto::SpokenCommandTable::forLocale(QStringLiteral("en-US"));
    const QString text = QStringLiteral("meet at full stop cafe comma kelto new line");
    // The spans are positions in this exact string, so they must be taken from the same text that
    // is passed to apply. They shield "full stop" inside "full stop cafe", while "comma" and "new
    // line" lie outside and are still carried out.
    const auto result = SpokenCommands::apply(english, text, words.heardSpans(text));
    EXPECT_EQ(result.text, QStringLiteral("meet at full stop cafe, kelto\n"));
    // The replacer runs second, on the output of the commands, and can find "full stop cafe" only
    // because the first step left it intact. The entry with an empty heard form still turns
    // "kelto" into "Kelto".
    EXPECT_EQ(words.apply(result.text), QStringLiteral("meet at Full Stop Café, Kelto\n"));
}

TEST(SpokenCommands, EveryLanguageListsItsCommands)
{
    // The comparison covers the order as well as the content, so adding or moving a language means
    // changing this list too.
    EXPECT_EQ(kelto::SpokenCommandTable::languages(),
              QStringList({QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("es"),
                           QStringLiteral("it")}));
    for (const QString& language : kelto::SpokenCommandTable::languages()) {
        const auto& table = kelto::SpokenCommandTable::forLocale(language);
        // A language without a table gets the English one, so this comparison shows that each
        // listed language really has its own.
        EXPECT_EQ(table.language, language);
        // Fourteen marks, "literal" and "scratch that".
        EXPECT_EQ(SpokenCommands::listing(table).size(), 16) << language.toStdString();
        // Each phrase of the table is taken as its command.
        for (const auto& row : table.rows)
            for (const QString& phrase : row.phrases)
                EXPECT_EQ(SpokenCommands::apply(table, QStringLiteral("x ") + phrase + QStringLiteral(" y"))
                              .text.contains(row.written.trimmed()),
                          true)
                    << phrase.toStdString();
    }
}

} // namespace
} // namespace kelto::test
