#pragma once

#include "support/Appearance.h"
#include "support/PreferencesStore.h"

// Reads of preference keys with the fallback each key has when it is absent or holds a value
// of another kind.
namespace kelto::prefread {

bool historyEnabled(const PreferencesStore& store);
bool historyIncognitoMode(const PreferencesStore& store);
qint64 historyRetentionDays(const PreferencesStore& store);
bool enableVoiceIsolation(const PreferencesStore& store);
double microphoneSensitivity(const PreferencesStore& store);
QString selectedMicrophoneID(const PreferencesStore& store);
QString hotkeyMode(const PreferencesStore& store);
QString holdHotkeyMode(const PreferencesStore& store);
QString appearanceMode(const PreferencesStore& store);
// The appearance a stored mode names. Exact, case-sensitive: "Dark" and "Light"; anything else
// follows the system.
Appearance appearanceFor(const QString& mode);
Appearance appearance(const PreferencesStore& store);
QString dictationEngineModel(const PreferencesStore& store);
bool removeFillerWords(const PreferencesStore& store);
bool removeStutters(const PreferencesStore& store);
bool smartCapitalization(const PreferencesStore& store);
// On unless switched off.
bool spokenFormattingCommands(const PreferencesStore& store);
bool textCommandEnabled(const PreferencesStore& store);
QString textCommandLine(const PreferencesStore& store);
// Seconds, at least 1; 10 when unset.
double textCommandTimeoutSeconds(const PreferencesStore& store);

} // namespace kelto::prefread
