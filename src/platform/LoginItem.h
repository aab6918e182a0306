#pragma once

#include <QString>

namespace kelto {

// "Start Kelto at login": an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<app id>.desktop)
// that the desktop session runs when the user logs in.
class LoginItem {
public:
    static QString path();
    // The entry exists and is not hidden.
    static bool isEnabled();
    // Writes or removes the entry. False (with `error` set) when the file could not be changed.
    static bool setEnabled(bool enabled, QString* error = nullptr);
    // The entry's text, starting `executable`.
    static QString entry(const QString& executable);
};

} // namespace kelto
