/*
 * Holds the fixed table of dictation languages on offer. The table is plain data, built on the
 * first call and handed out by reference, so callers share one list. The locale id tells the rows
 * apart, which the short code cannot do: English has three rows that all show EN.
 */
#include "text/AppLanguage.h"

namespace kelto {

// The reference stays valid until static objects are destroyed at exit, so callers can keep it
// without copying the list. The first call may come from any thread, because C++ makes the
// initialisation of a function-local static thread-safe.
const QList<AppLanguage>& supportedAppLanguages()
{
    // Rows are filled by position as id, code, name, nativeName. All four are strings, so a
    // swapped pair still compiles. The code is the language half of the id in capitals, which
    // makes UK Ukrainian and not British English. nativeName needs its own text, as it is not
    // always the bracketed part of name: Indonesian has "Bahasa" in brackets but "Bahasa
    // Indonesia" as its native name. An id is also the stored preference value, so changing one
    // would leave saved choices without a matching row.
    static const QList<AppLanguage> languages{
        {QStringLiteral("en-US"), QStringLiteral("EN"), QStringLiteral("English (US)"), QStringLiteral("English")},
        {QStringLiteral("en-IN"), QStringLiteral("EN"), QStringLiteral("English (India)"),
         QStringLiteral("English (India)")},
        {QStringLiteral("en-GB"), QStringLiteral("EN"), QStringLiteral("English (UK)"), QStringLiteral("English (UK)")},
        {QStringLiteral("hi-IN"), QStringLiteral("HI"), QStringLiteral("Hindi (हिन्दी)"), QStringLiteral("हिन्दी")},
        {QStringLiteral("es-ES"), QStringLiteral("ES"), QStringLiteral("Spanish (Español)"), QStringLiteral("Español")},
        {QStringLiteral("fr-FR"), QStringLiteral("FR"), QStringLiteral("French (Français)"),
         QStringLiteral("Français")},
        {QStringLiteral("de-DE"), QStringLiteral("DE"), QStringLiteral("German (Deutsch)"), QStringLiteral("Deutsch")},
        {QStringLiteral("ja-JP"), QStringLiteral("JA"), QStringLiteral("Japanese (日本語)"), QStringLiteral("日本語")},
        {QStringLiteral("zh-CN"), QStringLiteral("ZH"), QStringLiteral("Chinese (中文)"), QStringLiteral("中文")},
        {QStringLiteral("ar-SA"), QStringLiteral("AR"), QStringLiteral("Arabic (العربية)"), QStringLiteral("العربية")},
        {QStringLiteral("ru-RU"), QStringLiteral("RU"), QStringLiteral("Russian (Русский)"), QStringLiteral("Русский")},
        {QStringLiteral("pt-BR"), QStringLiteral("PT"), QStringLiteral("Portuguese (Português)"),
         QStringLiteral("Português")},
        {QStringLiteral("it-IT"), QStringLiteral("IT"), QStringLiteral("Italian (Italiano)"),
         QStringLiteral("Italiano")},
        {QStringLiteral("ko-KR"), QStringLiteral("KO"), QStringLiteral("Korean (한국어)"), QStringLiteral("한국어")},
        {QStringLiteral("tr-TR"), QStringLiteral("TR"), QStringLiteral("Turkish (Türkçe)"), QStringLiteral("Türkçe")},
        {QStringLiteral("nl-NL"), QStringLiteral("NL"), QStringLiteral("Dutch (Nederlands)"),
         QStringLiteral("Nederlands")},
        {QStringLiteral("pl-PL"), QStringLiteral("PL"), QStringLiteral("Polish (Polski)"), QStringLiteral("Polski")},
        {QStringLiteral("sv-SE"), QStringLiteral("SV"), QStringLiteral("Swedish (Svenska)"), QStringLiteral("Svenska")},
        {QStringLiteral("th-TH"), QStringLiteral("TH"), QStringLiteral("Thai (ไทย)"), QStringLiteral("ไทย")},
        {QStringLiteral("vi-VN"), QStringLiteral("VI"), QStringLiteral("Vietnamese (Tiếng Việt)"),
         QStringLiteral("Tiếng Việt")},
        {QStringLiteral("id-ID"), QStringLiteral("ID"), QStringLiteral("Indonesian (Bahasa)"),
         QStringLiteral("Bahasa Indonesia")},
        {QStringLiteral("uk-UA"), QStringLiteral("UK"), QStringLiteral("Ukrainian (Українська)"),
         QStringLiteral("Українська")},
        {QStringLiteral("cs-CZ"), QStringLiteral("CS"), QStringLiteral("Czech (Čeština)"), QStringLiteral("Čeština")},
        {QStringLiteral("ro-RO"), QStringLiteral("RO"), QStringLiteral("Romanian (Română)"), QStringLiteral("Română")},
        {QStringLiteral("da-DK"), QStringLiteral("DA"), QStringLiteral("Danish (Dansk)"), QStringLiteral("Dansk")},
        {QStringLiteral("fi-FI"), QStringLiteral("FI"), QStringLiteral("Finnish (Suomi)"), QStringLiteral("Suomi")},
        {QStringLiteral("ms-MY"), QStringLiteral("MS"), QStringLiteral("Malay (Melayu)"),
         QStringLiteral("Bahasa Melayu")},
        {QStringLiteral("el-GR"), QStringLiteral("EL"), QStringLiteral("Greek (Ελληνικά)"), QStringLiteral("Ελληνικά")},
        {QStringLiteral("he-IL"), QStringLiteral("HE"), QStringLiteral("Hebrew (עברית)"), QStringLiteral("עברית")},
        {QStringLiteral("bn-IN"), QStringLiteral("BN"), QStringLiteral("Bengali (বাংলা)"), QStringLiteral("বাংলা")},
    };
    return languages;
}

} // namespace kelto
