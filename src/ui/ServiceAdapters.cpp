#include "ui/ServiceAdapters.h"

#include "text/LanguageDetectorService.h"

namespace kelto::ui {

LanguageSelectionAdapter::LanguageSelectionAdapter(LanguageDetectorService& service, QObject* parent)
    : LanguageSelection(parent), service_(service)
{
    connect(&service_, &LanguageDetectorService::selectedLanguageLocaleChanged, this, &LanguageSelection::changed);
    connect(&service_, &LanguageDetectorService::detectedLanguageNameChanged, this, &LanguageSelection::changed);
}

QList<LanguageEntry> LanguageSelectionAdapter::supportedLanguages() const
{
    QList<LanguageEntry> result;
    for (const auto& l : LanguageDetectorService::supportedLanguages())
        result.append({l.id, l.name});
    return result;
}

QString LanguageSelectionAdapter::selectedLanguageLocale() const { return service_.selectedLanguageLocale(); }

void LanguageSelectionAdapter::setSelectedLanguageLocale(const QString& locale) { service_.setSelectedLanguageLocale(locale); }

QString LanguageSelectionAdapter::detectedLanguageName() const { return service_.detectedLanguageName(); }

UiServices sharedServices(QObject* owner)
{
    UiServices services;
    services.languages = new LanguageSelectionAdapter(LanguageDetectorService::shared(), owner);
    return services;
}

} // namespace kelto::ui
