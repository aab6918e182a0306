/*
 * Keeps the chosen dictation locale in step with the preferences and derives a language code and
 * name from it. The constructor takes the stored locale or falls back on the system's region, and
 * the setter saves each new choice. Both end in the same catalogue lookup, which emits signals
 * just for the values that differ.
 */
#include "text/LanguageDetectorService.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QLocale>

namespace kelto {

namespace {

const QString kDefaultCode = QStringLiteral("EN");
const QString kDefaultName = QStringLiteral("English");

} // namespace

LanguageDetectorService::SystemLocale LanguageDetectorService::SystemLocale::current()
{
    const QLocale locale = QLocale::system();
    SystemLocale result;
    result.identifier = locale.name();
    if (locale.territory() != QLocale::AnyTerritory)
        result.regionCode = QLocale::territoryToCode(locale.territory());
    return result;
}

QString LanguageDetectorService::initialLocaleFor(const SystemLocale& systemLocale)
{
    if (systemLocale.regionCode.toUpper() == QLatin1String("IN"))
        return QStringLiteral("en-IN");
    // Catches an identifier such as "en_IN" that comes with an empty region code. The match is
    // case-sensitive so that a lower-case "in" in the identifier does not count.
    if (systemLocale.identifier.contains(QLatin1String("IN"), Qt::CaseSensitive))
        return QStringLiteral("en-IN");
    return QStringLiteral("en-US");
}

LanguageDetectorService::LanguageDetectorService(PreferencesStore& preferences, const SystemLocale& systemLocale,
                                                 QObject* parent)
    : QObject(parent), preferences_(preferences), detectedLanguageCode_(kDefaultCode),
      detectedLanguageName_(kDefaultName)
{
    const auto stored = preferences_.object(prefkey::SelectedLanguageLocale);
    // A stored value of another type counts as absent. The fallback is not written back, so the
    // system locale decides again at the next start until a choice is set.
    if (stored && std::holds_alternative<QString>(*stored))
        selectedLanguageLocale_ = std::get<QString>(*stored);
    else
        selectedLanguageLocale_ = initialLocaleFor(systemLocale);
    updateActiveLanguageInfo();
}

void LanguageDetectorService::setSelectedLanguageLocale(const QString& locale)
{
    const bool changed = locale != selectedLanguageLocale_;
    selectedLanguageLocale_ = locale;
    preferences_.setString(prefkey::SelectedLanguageLocale, locale);
    // Emitted before the lookup below: a directly connected slot sees the new locale with the
    // previous code and name.
    if (changed)
        emit selectedLanguageLocaleChanged(selectedLanguageLocale_);
    updateActiveLanguageInfo();
}

void LanguageDetectorService::updateActiveLanguageInfo()
{
    QString code = kDefaultCode;
    QString name = kDefaultName;
    for (const AppLanguage& language : supportedLanguages()) {
        if (language.id == selectedLanguageLocale_) {
            code = language.code;
            name = language.name;
            break;
        }
    }
    // Code and name are compared separately, so two locales that share a code emit the name signal
    // alone.
    if (code != detectedLanguageCode_) {
        detectedLanguageCode_ = code;
        emit detectedLanguageCodeChanged(code);
    }
    if (name != detectedLanguageName_) {
        detectedLanguageName_ = name;
        emit detectedLanguageNameChanged(name);
    }
}

} // namespace kelto
