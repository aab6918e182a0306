#pragma once

#include <QString>

namespace kelto {

class PreferencesStore;

// Defaults that depend on the desktop Kelto runs in, registered (never stored) before anything
// reads the shortcut choices, so a choice the user made always wins. On GNOME the usual toggle,
// Shift + Super + Space, switches the input source backward and never reaches Kelto: the default
// there is Super + Alt + Space, which GNOME leaves free.
void registerDesktopDefaults(PreferencesStore& preferences, const QString& currentDesktop);

} // namespace kelto
