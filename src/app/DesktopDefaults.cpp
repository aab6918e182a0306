/*
 * Makes `HotkeyMode::cmdOptionSpace` the registered default shortcut mode when the desktop name
 * resolves to the GNOME family; for other desktops it returns without touching the preferences.
 */
#include "app/DesktopDefaults.h"

#include "platform/HotkeyMode.h"
#include "platform/InputMethods.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

namespace kelto {

void registerDesktopDefaults(PreferencesStore& preferences, const QString& currentDesktop)
{
    if (desktopFamily(currentDesktop) != DesktopFamily::gnome)
        return;
    preferences.registerDefaults(
        {{prefkey::HotkeyMode, PreferenceValue(hotkeymode::rawValue(HotkeyMode::cmdOptionSpace))}});
}

} // namespace kelto
