#pragma once

#include "ui/UiServices.h"

namespace kelto {

class LanguageDetectorService;

// The windows' views of the application's shared services.
namespace ui {

class LanguageSelectionAdapter final : public LanguageSelection {
    Q_OBJECT
public:
    explicit LanguageSelectionAdapter(LanguageDetectorService& service, QObject* parent = nullptr);
    QList<LanguageEntry> supportedLanguages() const override;
    QString selectedLanguageLocale() const override;
    void setSelectedLanguageLocale(const QString& locale) override;
    QString detectedLanguageName() const override;

private:
    LanguageDetectorService& service_;
};

// Adapters over every shared service that exists in this build, owned by `owner`.
UiServices sharedServices(QObject* owner);

} // namespace ui
} // namespace kelto
