#pragma once

#include <QList>
#include <QString>

namespace kelto {

// One dictation language. Identified by `id`, the locale identifier that is also stored as the
// preference value.
struct AppLanguage {
    QString id;         // "en-US"
    QString code;       // "EN", shown in compact places
    QString name;       // "English (US)", the native name in brackets where the script differs
    QString nativeName; // "English"

    friend bool operator==(const AppLanguage&, const AppLanguage&) = default;
};

// The 30 languages offered, in the order menus and pickers show them.
const QList<AppLanguage>& supportedAppLanguages();

} // namespace kelto
