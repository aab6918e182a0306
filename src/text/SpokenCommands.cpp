/*
 * Turns dictated formatting phrases into the characters they stand for and joins the result back
 * into running text. Text is cut at white space into tokens, whose words are normalised the same
 * way as the table's phrases, so that both can be compared word by word. One walk over the tokens
 * collects pieces, either words as said or marks with their glue, and a second pass joins the
 * pieces with the spacing the glue asks for. The language tables are built on first use, shared
 * read-only afterwards, and recognised by address so that their sorted phrases can be reused.
 */
#include "text/SpokenCommands.h"

#include <algorithm>

namespace kelto {

namespace {

using M = SpokenMark;

// First in tables(), which makes it the fallback for a language without a table. "semi colon" also
// covers a hyphenated "semi-colon", because hyphens are compared as spaces; the one-word
// "semicolon" needs its own phrase.
SpokenCommandTable english()
{
    return {
        QStringLiteral("en"),
        {
            {M::newLine, {QStringLiteral("new line")}, QStringLiteral("\n")},
            {M::newParagraph, {QStringLiteral("new paragraph")}, QStringLiteral("\n\n")},
            {M::comma, {QStringLiteral("comma")}, QStringLiteral(",")},
            {M::period, {QStringLiteral("period"), QStringLiteral("full stop")}, QStringLiteral(".")},
            {M::questionMark, {QStringLiteral("question mark")}, QStringLiteral("?")},
            {M::exclamationMark,
             {QStringLiteral("exclamation mark"), QStringLiteral("exclamation point")},
             QStringLiteral("!")},
            {M::colon, {QStringLiteral("colon")}, QStringLiteral(":")},
            {M::semicolon, {QStringLiteral("semicolon"), QStringLiteral("semi colon")}, QStringLiteral(";")},
            {M::openQuote, {QStringLiteral("open quote"), QStringLiteral("begin quote")}, QStringLiteral("“")},
            {M::closeQuote, {QStringLiteral("close quote"), QStringLiteral("end quote")}, QStringLiteral("”")},
            {M::openParen, {QStringLiteral("open paren"), QStringLiteral("open parenthesis")}, QStringLiteral("(")},
            {M::closeParen, {QStringLiteral("close paren"), QStringLiteral("close parenthesis")}, QStringLiteral(")")},
            {M::dash, {QStringLiteral("dash")}, QStringLiteral("–")},
            {M::hyphen, {QStringLiteral("hyphen")}, QStringLiteral("-")},
        },
        {QStringLiteral("literal")},
        {QStringLiteral("scratch that")}};
}

// The quotes are the German pair: “ closes here, while in the English table the same character
// opens.
SpokenCommandTable german()
{
    return {QStringLiteral("de"),
            {
                {M::newLine, {QStringLiteral("neue zeile")}, QStringLiteral("\n")},
                {M::newParagraph, {QStringLiteral("neuer absatz")}, QStringLiteral("\n\n")},
                {M::comma, {QStringLiteral("komma")}, QStringLiteral(",")},
                {M::period, {QStringLiteral("punkt")}, QStringLiteral(".")},
                {M::questionMark, {QStringLiteral("fragezeichen")}, QStringLiteral("?")},
                {M::exclamationMark, {QStringLiteral("ausrufezeichen")}, QStringLiteral("!")},
                {M::colon, {QStringLiteral("doppelpunkt")}, QStringLiteral(":")},
                {M::semicolon, {QStringLiteral("semikolon"), QStringLiteral("strichpunkt")}, QStringLiteral(";")},
                {M::openQuote,
                 {QStringLiteral("anführungszeichen auf"), QStringLiteral("anführungszeichen unten")},
                 QStringLiteral("„")},
                {M::closeQuote,
                 {QStringLiteral("anführungszeichen zu"), QStringLiteral("anführungszeichen oben")},
                 QStringLiteral("“")},
                {M::openParen, {QStringLiteral("klammer auf")}, QStringLiteral("(")},
                {M::closeParen, {QStringLiteral("klammer zu")}, QStringLiteral(")")},
                {M::dash, {QStringLiteral("gedankenstrich")}, QStringLiteral("–")},
                {M::hyphen, {QStringLiteral("bindestrich")}, QStringLiteral("-")},
            },
            {QStringLiteral("wörtlich")},
            {QStringLiteral("streich das"), QStringLiteral("lösch das")}};
}

// "point" is also the first word of three longer phrases, so this table depends on the
// longest-first order made by phrasesOf(). The quotes carry a no-break space on their inner side;
// their glue keeps an ordinary space from being added next to it.
SpokenCommandTable french()
{
    return {QStringLiteral("fr"),
            {
                {M::newLine,
                 {QStringLiteral("à la ligne"), QStringLiteral("a la ligne"), QStringLiteral("nouvelle ligne")},
                 QStringLiteral("\n")},
                {M::newParagraph, {QStringLiteral("nouveau paragraphe")}, QStringLiteral("\n\n")},
                {M::comma, {QStringLiteral("virgule")}, QStringLiteral(",")},
                {M::period, {QStringLiteral("point")}, QStringLiteral(".")},
                {M::questionMark, {QStringLiteral("point d'interrogation")}, QStringLiteral("?")},
                {M::exclamationMark, {QStringLiteral("point d'exclamation")}, QStringLiteral("!")},
                {M::colon, {QStringLiteral("deux points")}, QStringLiteral(":")},
                {M::semicolon, {QStringLiteral("point virgule")}, QStringLiteral(";")},
                {M::openQuote,
                 {QStringLiteral("ouvrez les guillemets"), QStringLiteral("ouvrir les guillemets")},
                 QStringLiteral("«\u00A0")},
                {M::closeQuote,
                 {QStringLiteral("fermez les guillemets"), QStringLiteral("fermer les guillemets")},
                 QStringLiteral("\u00A0»")},
                {M::openParen,
                 {QStringLiteral("ouvrez la parenthèse"), QStringLiteral("ouvrir la parenthèse")},
                 QStringLiteral("(")},
                {M::closeParen,
                 {QStringLiteral("fermez la parenthèse"), QStringLiteral("fermer la parenthèse")},
                 QStringLiteral(")")},
                {M::dash, {QStringLiteral("tiret")}, QStringLiteral("–")},
                {M::hyphen, {QStringLiteral("trait d'union")}, QStringLiteral("-")},
            },
            {QStringLiteral("littéral")},
            {QStringLiteral("efface ça"), QStringLiteral("annule ça")}};
}

// Comparison ignores case but not accents, so a spelling without the accent, such as "nueva
// linea", matches only where it is listed as a phrase of its own. "punto y coma" holds the words
// of two other commands and is found first because it has three words.
SpokenCommandTable spanish()
{
    return {
        QStringLiteral("es"),
        {
            {M::newLine, {QStringLiteral("nueva línea"), QStringLiteral("nueva linea")}, QStringLiteral("\n")},
            {M::newParagraph,
             {QStringLiteral("nuevo párrafo"), QStringLiteral("nuevo parrafo")},
             QStringLiteral("\n\n")},
            {M::comma, {QStringLiteral("coma")}, QStringLiteral(",")},
            {M::period, {QStringLiteral("punto")}, QStringLiteral(".")},
            {M::questionMark,
             {QStringLiteral("signo de interrogación"), QStringLiteral("signo de interrogacion")},
             QStringLiteral("?")},
            {M::exclamationMark,
             {QStringLiteral("signo de exclamación"), QStringLiteral("signo de exclamacion")},
             QStringLiteral("!")},
            {M::colon, {QStringLiteral("dos puntos")}, QStringLiteral(":")},
            {M::semicolon, {QStringLiteral("punto y coma")}, QStringLiteral(";")},
            {M::openQuote, {QStringLiteral("abrir comillas"), QStringLiteral("abre comillas")}, QStringLiteral("«")},
            {M::closeQuote,
             {QStringLiteral("cerrar comillas"), QStringLiteral("cierra comillas")},
             QStringLiteral("»")},
            {M::openParen,
             {QStringLiteral("abrir paréntesis"), QStringLiteral("abre paréntesis")},
             QStringLiteral("(")},
            {M::closeParen,
             {QStringLiteral("cerrar paréntesis"), QStringLiteral("cierra paréntesis")},
             QStringLiteral(")")},
            {M::dash, {QStringLiteral("raya")}, QStringLiteral("–")},
            {M::hyphen, {QStringLiteral("guion"), QStringLiteral("guión")}, QStringLiteral("-")},
        },
        {QStringLiteral("literal")},
        {QStringLiteral("borra eso"), QStringLiteral("tacha eso")}};
}

// "punto" and "virgola" are commands by themselves and also parts of "punto e virgola", which wins
// by its length. Unlike the French ones, these quotes have no inner space.
SpokenCommandTable italian()
{
    return {QStringLiteral("it"),
            {
                {M::newLine, {QStringLiteral("a capo"), QStringLiteral("nuova riga")}, QStringLiteral("\n")},
                {M::newParagraph, {QStringLiteral("nuovo paragrafo")}, QStringLiteral("\n\n")},
                {M::comma, {QStringLiteral("virgola")}, QStringLiteral(",")},
                {M::period, {QStringLiteral("punto")}, QStringLiteral(".")},
                {M::questionMark, {QStringLiteral("punto interrogativo")}, QStringLiteral("?")},
                {M::exclamationMark, {QStringLiteral("punto esclamativo")}, QStringLiteral("!")},
                {M::colon, {QStringLiteral("due punti")}, QStringLiteral(":")},
                {M::semicolon, {QStringLiteral("punto e virgola")}, QStringLiteral(";")},
                {M::openQuote, {QStringLiteral("apri virgolette")}, QStringLiteral("«")},
                {M::closeQuote, {QStringLiteral("chiudi virgolette")}, QStringLiteral("»")},
                {M::openParen, {QStringLiteral("apri parentesi")}, QStringLiteral("(")},
                {M::closeParen, {QStringLiteral("chiudi parentesi")}, QStringLiteral(")")},
                {M::dash, {QStringLiteral("lineetta")}, QStringLiteral("–")},
                {M::hyphen, {QStringLiteral("trattino")}, QStringLiteral("-")},
            },
            {QStringLiteral("letterale")},
            {QStringLiteral("cancella quello"), QStringLiteral("cancella ciò")}};
}

// Built once, on the first call, and never changed. The order matters: the first table is the
// fallback, and apply() pairs its sorted phrases with these tables by index. Callers get
// references into the vector and apply() compares addresses, so the elements must stay where they
// are.
const std::vector<SpokenCommandTable>& tables()
{
    static const std::vector<SpokenCommandTable> all{english(), german(), french(), spanish(), italian()};
    return all;
}

// How a mark meets its neighbours: `left` attaches it to the text before it, `right` to the text
// after it.
struct Glue {
    bool left;
    bool right;
};

// Two neighbours are joined without a space when either of them glues towards the other, so one
// side is enough.
Glue glueOf(SpokenMark mark)
{
    switch (mark) {
    case M::newLine:
    case M::newParagraph:
    case M::hyphen:
        return {true, true};
    case M::openQuote:
    case M::openParen:
        return {false, true};
    // A dash stands free, with a space on both sides: "a – b". The hyphen above closes up instead:
    // "a-b".
    case M::dash:
        return {false, false};
    // Sentence punctuation, closing quotes and closing brackets: tight to the text before, a space
    // after. A mark added to the enum lands here unless it gets a case of its own.
    default:
        return {true, false};
    }
}

// The marks that replace punctuation already present on the word before them. Breaks, quotes,
// brackets and dashes are left out, so "Hello. New line" keeps its full stop.
bool isPunctuationMark(SpokenMark mark)
{
    switch (mark) {
    case M::comma:
    case M::period:
    case M::questionMark:
    case M::exclamationMark:
    case M::colon:
    case M::semicolon:
        return true;
    default:
        return false;
    }
}

// After these marks a capital on the next word is right and is left alone.
bool endsSentence(SpokenMark mark)
{
    switch (mark) {
    case M::period:
    case M::questionMark:
    case M::exclamationMark:
    case M::newLine:
    case M::newParagraph:
        return true;
    default:
        return false;
    }
}

// A recogniser's own sentence punctuation at the end of a word.
bool isSentencePunctuation(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u';':
    case u':':
    case u'!':
    case u'?':
    case u'…':
        return true;
    default:
        return false;
    }
}

// The words of a phrase or token as they are compared: composed, case-folded, one kind of
// apostrophe, hyphens as spaces.
QStringList keysOf(const QString& text)
{
    // "Deux-Points" gives the two words "deux" and "points", while "d’interrogation" stays one
    // word with a straight apostrophe. Composing first makes an accented letter equal however it
    // was encoded. Empty text gives an empty list.
    QString folded = text.normalized(QString::NormalizationForm_C).toCaseFolded();
    folded.replace(QChar(u'’'), QChar(u'\''));
    folded.replace(QChar(u'-'), QChar(u' '));
    return folded.split(QChar(u' '), Qt::SkipEmptyParts);
}

// Offsets are half-open and cover the token with its punctuation, so a word can be written back as
// it was said; the keys leave the outer punctuation out and serve only for matching.
struct Token {
    qsizetype start;
    qsizetype end;
    QStringList keys; // empty for a token made only of punctuation
    bool endsWithSentenceEnd = false;
};

// "Hello, comma." gives the tokens [0, 6) with the key "hello" and [7, 13) with the key "comma",
// the second one flagged as ending with a sentence end.
std::vector<Token> tokenize(const QString& text)
{
    std::vector<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && text[i].isSpace())
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !text[i].isSpace())
            ++i;
        qsizetype coreStart = start, coreEnd = i;
        // Only the outer punctuation is trimmed; an apostrophe or hyphen inside the word stays for
        // keysOf() to treat.
        while (coreStart < coreEnd && text[coreStart].isPunct())
            ++coreStart;
        while (coreEnd > coreStart && text[coreEnd - 1].isPunct())
            --coreEnd;
        Token token{start, i, keysOf(text.mid(coreStart, coreEnd - coreStart))};
        // Looks at the punctuation behind the core, so a full stop followed by a closing quote
        // still counts. A token made only of punctuation has been trimmed away from the front,
        // leaves nothing to look at here and keeps the flag false.
        for (qsizetype k = coreEnd; k < i; ++k)
            if (text[k] == u'.' || text[k] == u'!' || text[k] == u'?')
                token.endsWithSentenceEnd = true;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

enum class Kind { mark, literal, scratch };

// For a mark, `row` is the index into the rows of the table the phrase came from, so a phrase may
// only be used together with that table. Literal and scratch phrases have no row and keep -1.
struct Phrase {
    QStringList words;
    Kind kind;
    int row = -1;
};

// The sort is stable, so phrases with equally many words keep their order: marks in table order,
// then literal, then scratch. Should two phrases have the same words, the earlier one wins.
std::vector<Phrase> phrasesOf(const SpokenCommandTable& table)
{
    std::vector<Phrase> phrases;
    for (qsizetype r = 0; r < table.rows.size(); ++r)
        for (const QString& p : table.rows[r].phrases)
            phrases.push_back({keysOf(p), Kind::mark, int(r)});
    for (const QString& p : table.literal)
        phrases.push_back({keysOf(p), Kind::literal});
    for (const QString& p : table.scratch)
        phrases.push_back({keysOf(p), Kind::scratch});
    // Longest first: "point d'interrogation" before "point".
    std::stable_sort(phrases.begin(), phrases.end(),
                     [](const Phrase& a, const Phrase& b) { return a.words.size() > b.words.size(); });
    return phrases;
}

// One unit of output. Marks have no source token and keep -1; two word pieces with consecutive
// token numbers stood side by side in the source, which tells apply() that it can copy the white
// space between them.
struct Piece {
    QString text;
    bool isMark = false;
    Glue glue{false, false};
    int token = -1; // the source token of a word
};

// A capital the recogniser gave a word it took for a sentence start: "How", not "I", "NASA" or
// "iPhone".
bool looksLikeSentenceCapital(const QString& word)
{
    if (word.size() < 2 || !word[0].isUpper())
        return false;
    if (word[0] == u'I' && !word[1].isLetter())
        return false;
    for (qsizetype i = 1; i < word.size(); ++i)
        if (word[i].isUpper())
            return false;
    return true;
}

} // namespace

const SpokenCommandTable& SpokenCommandTable::forLocale(const QString& locale)
{
    // "de-DE", "de_AT" and "DE" all become "de". An empty locale matches no table and ends at the
    // English fallback.
    const QString language = locale.section(QChar(u'-'), 0, 0).section(QChar(u'_'), 0, 0).toLower();
    for (const SpokenCommandTable& table : tables())
        if (table.language == language)
            return table;
    return tables().front();
}

// In the order of tables(), English first.
QStringList SpokenCommandTable::languages()
{
    QStringList codes;
    for (const SpokenCommandTable& table : tables())
        codes.append(table.language);
    return codes;
}

SpokenCommands::Result SpokenCommands::apply(const SpokenCommandTable& table, const QString& text,
                                             const std::vector<Span>& keep)
{
    Result result;
    const std::vector<Token> tokens = tokenize(text);
    // Empty or all-white text comes back unchanged, with no scratches and no glue.
    if (tokens.empty()) {
        result.text = text;
        return result;
    }
    // The built-in tables' phrases are sorted once; a table of the caller's own each time.
    static const std::vector<std::vector<Phrase>> builtIn = [] {
        std::vector<std::vector<Phrase>> all;
        for (const SpokenCommandTable& t : tables())
            all.push_back(phrasesOf(t));
        return all;
    }();
    // Declared at this level because `phrases` points to it until the end of the function when the
    // table is not a built-in one.
    std::vector<Phrase> own;
    const std::vector<Phrase>* phrases = nullptr;
    // The comparison is by address, not content: a copy of a built-in table gives the same text
    // but has its phrases sorted again on each call.
    for (std::size_t k = 0; k < tables().size(); ++k)
        if (&tables()[k] == &table)
            phrases = &builtIn[k];
    if (!phrases) {
        own = phrasesOf(table);
        phrases = &own;
    }

    // Both ranges are half-open: a token [5, 10) is kept by the span [9, 14) but not by [10, 14).
    // The token's outer punctuation counts as part of it.
    auto isKept = [&](const Token& token) {
        return std::any_of(keep.begin(), keep.end(),
                           [&](const Span& s) { return token.start < s.second && s.first < token.end; });
    };
    // The phrase that starts at token `i`, and the token after it.
    auto matchAt = [&](std::size_t i) -> std::pair<const Phrase*, std::size_t> {
        // The phrases are sorted longest first, so the first complete match is also the longest
        // one at this token.
        for (const Phrase& phrase : *phrases) {
            // Counts words, while `j` counts tokens. They differ for a hyphenated token:
            // "new-line" is one token that matches both words of "new line".
            qsizetype matched = 0;
            std::size_t j = i;
            while (j < tokens.size() && matched < phrase.words.size()) {
                const Token& token = tokens[j];
                // A token is matched whole or not at all: "comma-separated" has two keys, more
                // than "comma" has words, and so stays ordinary text. A token of bare punctuation
                // or a kept one breaks the phrase off.
                if (token.keys.isEmpty() || isKept(token) || matched + token.keys.size() > phrase.words.size())
                    break;
                if (!std::equal(token.keys.begin(), token.keys.end(), phrase.words.begin() + matched))
                    break;
                matched += token.keys.size();
                ++j;
            }
            // A phrase without words would match at any token and return the same index, and the
            // main loop would stop moving forward; the second condition rules that out.
            if (matched == phrase.words.size() && matched > 0)
                return {&phrase, j};
        }
        return {nullptr, i};
    };

    std::vector<Piece> pieces;
    bool lowerNextCapital = false;
    // Adds one source word with its punctuation. A pending request to undo a capital applies to
    // the next word only, so it is cleared here whether or not the word had such a capital.
    auto pushWord = [&](std::size_t t) {
        QString word = text.mid(tokens[t].start, tokens[t].end - tokens[t].start);
        if (lowerNextCapital && looksLikeSentenceCapital(word))
            word[0] = word[0].toLower();
        lowerNextCapital = false;
        pieces.push_back({word, false, {false, false}, int(t)});
    };

    std::size_t i = 0;
    while (i < tokens.size()) {
        const auto [phrase, next] = matchAt(i);
        if (!phrase) {
            pushWord(i++);
            continue;
        }
        // "literal comma" writes "comma", and "literal literal" writes "literal", since the
        // following command may be of any kind. With no command behind it, as in "a literal
        // translation", the word is ordinary text and is written itself.
        if (phrase->kind == Kind::literal) {
            const auto [following, after] = matchAt(next);
            if (following) {
                // The command's words as said, the recogniser's punctuation on them included.
                for (std::size_t t = next; t < after; ++t)
                    pushWord(t);
                i = after;
            } else {
                for (std::size_t t = i; t < next; ++t)
                    pushWord(t);
                i = next;
            }
            continue;
        }
        if (phrase->kind == Kind::scratch) {
            // Only a scratch that finds nothing collected is passed on to the caller. In "one
            // scratch that scratch that" the first removes "one" and the second counts as 1.
            if (pieces.empty())
                ++result.scratches;
            pieces.clear();
            // The word that asked for lower case would now follow nothing, so its capital stays.
            lowerNextCapital = false;
            i = next;
            continue;
        }
        const SpokenCommandTable::Row& row = table.rows[phrase->row];
        // In "Hello, comma, world." the piece "Hello," loses its comma before the mark is added,
        // which gives "Hello, world." and not a doubled comma. A mark before this one is left as
        // it is, so marks said one after another are all written.
        if (isPunctuationMark(row.mark) && !pieces.empty() && !pieces.back().isMark) {
            QString& before = pieces.back().text;
            while (!before.isEmpty() && isSentencePunctuation(before.back()))
                before.chop(1);
            // The piece was punctuation only, such as "..."; left in place, it would be an empty
            // word that still takes part in the spacing.
            if (before.isEmpty())
                pieces.pop_back();
        }
        pieces.push_back({row.written, true, glueOf(row.mark), -1});
        // In "open quote. How" the full stop on the command caused the capital, and an opening
        // quote does not end a sentence, so "how" is written. For "New line. How" the second
        // condition fails and the capital stays.
        lowerNextCapital = tokens[next - 1].endsWithSentenceEnd && !endsSentence(row.mark);
        i = next;
    }

    QString out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        if (k == 0) {
            // Leading white space survives only if the first word of the text is still the first
            // thing written.
            if (!piece.isMark && piece.token == 0)
                out += text.left(tokens[0].start);
        } else {
            // For "a comma b" the pieces are "a", "," and "b". The comma glues left, so nothing
            // goes before it; neither side glues between "," and "b", so one space does: "a, b".
            const Piece& before = pieces[k - 1];
            if (!before.glue.right && !piece.glue.left) {
                // Neighbours from the source keep their own white space, be it two spaces or a
                // line break. In "say literal comma" the written words are tokens 0 and 2, so a
                // single space replaces the gap left by the command.
                if (!before.isMark && !piece.isMark && piece.token == before.token + 1)
                    out += text.mid(tokens[before.token].end, tokens[piece.token].start - tokens[before.token].end);
                else
                    out += u' ';
            }
        }
        out += piece.text;
    }
    if (!pieces.empty()) {
        const Piece& last = pieces.back();
        // Trailing white space is kept on the same terms: only while the last word of the text is
        // the last thing written.
        if (!last.isMark && last.token == int(tokens.size()) - 1)
            out += text.mid(tokens.back().end);
        // Tells the caller how to join this text to its surroundings. When everything was
        // scratched there are no pieces, the text is empty and both flags stay false.
        result.gluesLeft = pieces.front().isMark && pieces.front().glue.left;
        result.gluesRight = last.isMark && last.glue.right;
    }
    result.text = out;
    return result;
}

// One entry per row, in table order, followed by one for literal and one for scratch. Alternative
// phrases share an entry, as in "period / full stop".
QList<std::pair<QString, QString>> SpokenCommands::listing(const SpokenCommandTable& table)
{
    QList<std::pair<QString, QString>> list;
    for (const SpokenCommandTable::Row& row : table.rows) {
        QString writes;
        // Trimming would leave nothing of a line break, so the two breaks are described in words.
        // For the other marks it only takes off spacing such as the no-break space of the French
        // quotes.
        if (row.mark == M::newLine)
            writes = QStringLiteral("line break");
        else if (row.mark == M::newParagraph)
            writes = QStringLiteral("blank line");
        else
            writes = row.written.trimmed();
        list.append({row.phrases.join(QStringLiteral(" / ")), writes});
    }
    list.append(
        {table.literal.join(QStringLiteral(" / ")) + QStringLiteral(" …"), QStringLiteral("the next command's words")});
    list.append({table.scratch.join(QStringLiteral(" / ")), QStringLiteral("removes the last utterance")});
    return list;
}

} // namespace kelto
