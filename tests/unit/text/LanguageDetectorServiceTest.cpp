/*
 * Checks how the service settles on a language and what follows from it. A stored locale wins;
 * without one the system locale decides between Indian and US English, and nothing is written. The
 * short code and display name are then derived from the chosen locale. The tests pass in a made-up
 * SystemLocale, so the outcome does not depend on the locale of the machine they run on.
 */
#include "QtPrinters.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/LanguageDetectorService.h"

#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

using SystemLocale = LanguageDetectorService::SystemLocale;

TEST(AppLanguages, ThirtyEntriesInOrderWithUniqueIds)
{
    const auto& languages = LanguageDetectorService::supportedLanguages();
    // This check has to be fatal: the lines below index up to 29, and a non-fatal one would let
    // the test read past the end of a shorter list.
    ASSERT_EQ(languages.size(), 30);
    QSet<QString> ids;
    for (const AppLanguage& language : languages)
        ids.insert(language.id);
    EXPECT_EQ(ids.size(), 30);

    const AppLanguage first{QStringLiteral("en-US"), QStringLiteral("EN"), QStringLiteral("English (US)"),
                            QStringLiteral("English")};
    EXPECT_EQ(languages[0], first);
    EXPECT_EQ(languages[3],
              (AppLanguage{QStringLiteral("hi-IN"), QStringLiteral("HI"), QStringLiteral("Hindi (हिन्दी)"),
                           QStringLiteral("हिन्दी")}));
    EXPECT_EQ(languages[19],
              (AppLanguage{QStringLiteral("vi-VN"), QStringLiteral("VI"), QStringLiteral("Vietnamese (Tiếng Việt)"),
                           QStringLiteral("Tiếng Việt")}));
    EXPECT_EQ(languages[20],
              (AppLanguage{QStringLiteral("id-ID"), QStringLiteral("ID"), QStringLiteral("Indonesian (Bahasa)"),
                           QStringLiteral("Bahasa Indonesia")}));
    EXPECT_EQ(languages[26],
              (AppLanguage{QStringLiteral("ms-MY"), QStringLiteral("MS"), QStringLiteral("Malay (Melayu)"),
                           QStringLiteral("Bahasa Melayu")}));
    EXPECT_EQ(languages[29],
              (AppLanguage{QStringLiteral("bn-IN"), QStringLiteral("BN"), QStringLiteral("Bengali (বাংলা)"),
                           QStringLiteral("বাংলা")}));
    // The code is no key: en-US, en-IN and en-GB share "EN", so only the id tells such entries
    // apart. Each comparison adds 0 or 1.
    int englishCount = 0;
    for (const AppLanguage& language : languages)
        englishCount += language.code == QLatin1String("EN");
    EXPECT_EQ(englishCount, 3);
}

struct StartCase {
    const char* identifier;
    const char* region;
    const char* locale;
    const char* name;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.identifier << " / " << c.region; }

class FirstStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(FirstStart, ChoosesFromTheSystemLocaleWithoutStoringIt)
{
    const StartCase& c = GetParam();
    PreferencesStore preferences;
    LanguageDetectorService service(preferences,
                                    SystemLocale{QString::fromUtf8(c.identifier), QString::fromUtf8(c.region)});
    EXPECT_EQ(service.selectedLanguageLocale(), QString::fromUtf8(c.locale));
    EXPECT_EQ(service.detectedLanguageCode(), QStringLiteral("EN"));
    EXPECT_EQ(service.detectedLanguageName(), QString::fromUtf8(c.name));
    // A guessed locale stays out of the store, so a stored value marks a locale that was set
    // explicitly.
    EXPECT_FALSE(preferences.hasStoredValue(prefkey::SelectedLanguageLocale));
}

// The system language is not followed, only India against the rest: "hi_IN" gives Indian English,
// not Hindi. Region "GB" still gives en-IN when the identifier holds "IN" in capitals, while
// "fi_FI@in" has it in small letters and falls to en-US, as does an empty region.
INSTANTIATE_TEST_SUITE_P(Cases, FirstStart,
                         ::testing::Values(StartCase{"en_IN", "IN", "en-IN", "English (India)"},
                                           StartCase{"hi_IN", "in", "en-IN", "English (India)"},
                                           // The identifier mentions "IN" although the region is elsewhere.
                                           StartCase{"en_GB@rg=INZZZZ", "GB", "en-IN", "English (India)"},
                                           // Case-sensitive on the identifier.
                                           StartCase{"fi_FI@in", "FI", "en-US", "English (US)"},
                                           StartCase{"de_DE", "DE", "en-US", "English (US)"},
                                           StartCase{"C", "", "en-US", "English (US)"}));

TEST(LanguageService, StoredLocaleIsTakenUnchangedEvenWhenNotListed)
{
    PreferencesStore preferences;
    // The system locale below would give en-IN, so fr-CA can only come from the store. As it is
    // not listed, the name falls back to plain "English", not to the "English (US)" of the first
    // entry.
    preferences.setString(prefkey::SelectedLanguageLocale, QStringLiteral("fr-CA"));
    LanguageDetectorService service(preferences, SystemLocale{QStringLiteral("en_IN"), QStringLiteral("IN")});
    EXPECT_EQ(service.selectedLanguageLocale(), QStringLiteral("fr-CA"));
    EXPECT_EQ(service.detectedLanguageCode(), QStringLiteral("EN"));
    EXPECT_EQ(service.detectedLanguageName(), QStringLiteral("English"));
}

TEST(LanguageService, StoredValueThatIsNotTextIsIgnored)
{
    PreferencesStore preferences;
    // A boolean under this key is not turned into text such as "true". It counts as no stored
    // value, and region DE then leads to en-US.
    preferences.setBool(prefkey::SelectedLanguageLocale, true);
    LanguageDetectorService service(preferences, SystemLocale{QStringLiteral("de_DE"), QStringLiteral("DE")});
    EXPECT_EQ(service.selectedLanguageLocale(), QStringLiteral("en-US"));
}

TEST(LanguageService, ChoosingALanguageStoresItAndNotifies)
{
    PreferencesStore preferences;
    LanguageDetectorService service(preferences, SystemLocale{QStringLiteral("en_US"), QStringLiteral("US")});
    // The spies are attached after construction and before the setter, so the counts cover the
    // move from en-US to hi-IN alone. That move alters locale, code and name, hence one signal
    // each.
    QSignalSpy localeSpy(&service, &LanguageDetectorService::selectedLanguageLocaleChanged);
    QSignalSpy codeSpy(&service, &LanguageDetectorService::detectedLanguageCodeChanged);
    QSignalSpy nameSpy(&service, &LanguageDetectorService::detectedLanguageNameChanged);

    service.setSelectedLanguageLocale(QStringLiteral("hi-IN"));
    EXPECT_EQ(preferences.stringValue(prefkey::SelectedLanguageLocale), QStringLiteral("hi-IN"));
    EXPECT_EQ(service.detectedLanguageCode(), QStringLiteral("HI"));
    EXPECT_EQ(service.detectedLanguageName(), QStringLiteral("Hindi (हिन्दी)"));
    EXPECT_EQ(localeSpy.count(), 1);
    EXPECT_EQ(codeSpy.count(), 1);
    EXPECT_EQ(nameSpy.count(), 1);

    // The Qt property system reaches the same handler.
    EXPECT_TRUE(service.setProperty("selectedLanguageLocale", QStringLiteral("en-GB")));
    // setProperty returns false for a property that is not declared, so the check above also pins
    // the property's name.
    EXPECT_EQ(service.detectedLanguageCode(), QStringLiteral("EN"));
    EXPECT_EQ(service.detectedLanguageName(), QStringLiteral("English (UK)"));

    // Not listed: the locale stays, code and name fall back; matching is case-sensitive.
    service.setSelectedLanguageLocale(QStringLiteral("HI-in"));
    EXPECT_EQ(service.selectedLanguageLocale(), QStringLiteral("HI-in"));
    EXPECT_EQ(service.detectedLanguageName(), QStringLiteral("English"));
}

TEST(LanguageService, AssigningTheSameValueStillStoresIt)
{
    PreferencesStore preferences;
    LanguageDetectorService service(preferences, SystemLocale{QStringLiteral("en_US"), QStringLiteral("US")});
    QSignalSpy localeSpy(&service, &LanguageDetectorService::selectedLanguageLocaleChanged);
    // The value en-US came from the system locale and is not in the store yet. A setter that
    // returned early on an equal value would lose this explicit choice; only the signal is held
    // back.
    service.setSelectedLanguageLocale(service.selectedLanguageLocale());
    EXPECT_EQ(preferences.stringValue(prefkey::SelectedLanguageLocale), QStringLiteral("en-US"));
    EXPECT_EQ(localeSpy.count(), 0);
}

} // namespace
} // namespace kelto::test
