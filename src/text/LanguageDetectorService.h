#pragma once

#include "text/AppLanguage.h"

#include <QObject>
#include <QString>

namespace kelto {

class PreferencesStore;

// The chosen dictation language: its locale (persisted under "SelectedLanguageLocale") and the
// code and display name derived from it. The "detected" language is not inferred from speech: it
// is the catalogue entry of the selected locale, or English when that locale is not listed.
//
// Main thread. Observable: each property has a change signal.
class LanguageDetectorService : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedLanguageLocale READ selectedLanguageLocale WRITE setSelectedLanguageLocale NOTIFY
                   selectedLanguageLocaleChanged)
    Q_PROPERTY(QString detectedLanguageCode READ detectedLanguageCode NOTIFY detectedLanguageCodeChanged)
    Q_PROPERTY(QString detectedLanguageName READ detectedLanguageName NOTIFY detectedLanguageNameChanged)

public:
    // What the start-up choice needs to know about the user's system locale.
    struct SystemLocale {
        QString identifier; // e.g. "en_IN"
        QString regionCode; // e.g. "IN"; empty when the locale has no region
        static SystemLocale current();
    };

    LanguageDetectorService(PreferencesStore& preferences, const SystemLocale& systemLocale, QObject* parent = nullptr);

    static const QList<AppLanguage>& supportedLanguages() { return supportedAppLanguages(); }

    QString selectedLanguageLocale() const { return selectedLanguageLocale_; }
    // Stores the value and refreshes code and name on every assignment, even of the same value.
    void setSelectedLanguageLocale(const QString& locale);

    QString detectedLanguageCode() const { return detectedLanguageCode_; }
    QString detectedLanguageName() const { return detectedLanguageName_; }

    // The locale the start-up rule picks when nothing is stored: "en-IN" for India, else "en-US".
    static QString initialLocaleFor(const SystemLocale& systemLocale);

signals:
    void selectedLanguageLocaleChanged(const QString& locale);
    void detectedLanguageCodeChanged(const QString& code);
    void detectedLanguageNameChanged(const QString& name);

private:
    void updateActiveLanguageInfo();

    PreferencesStore& preferences_;
    QString selectedLanguageLocale_;
    QString detectedLanguageCode_;
    QString detectedLanguageName_;
};

} // namespace kelto
