/*
 * Defines the strings under which preferences are stored, so that readers and writers share one
 * spelling. The string is what identifies a saved value: changing it makes existing settings look
 * absent, and the reading functions then return their defaults. Renaming only the identifier
 * leaves saved settings alone.
 */
#pragma once

#include <QString>

// Every preference key of the application, in one place.
namespace kelto::prefkey {

inline const QString HistoryEnabled = QStringLiteral("HistoryEnabled");
inline const QString HistoryIncognitoMode = QStringLiteral("HistoryIncognitoMode");
// Read as 30 when absent. The reading function does not limit the range, so zero and negative
// values reach its callers.
inline const QString HistoryRetentionDays = QStringLiteral("HistoryRetentionDays");
inline const QString EnableVoiceIsolation = QStringLiteral("EnableVoiceIsolation");
// A stored value that is zero or negative is read as 1.0, the same as an absent one.
inline const QString MicrophoneSensitivity = QStringLiteral("MicrophoneSensitivity");
inline const QString SelectedMicrophoneID = QStringLiteral("SelectedMicrophoneID");
inline const QString HotkeyMode = QStringLiteral("HotkeyMode");
inline const QString HoldHotkeyMode = QStringLiteral("HoldHotkeyMode");
inline const QString AppearanceMode = QStringLiteral("AppearanceMode");
inline const QString SelectedLanguageLocale = QStringLiteral("SelectedLanguageLocale");
inline const QString DictationEngineModel = QStringLiteral("DictationEngineModel");
inline const QString RemoveFillerWords = QStringLiteral("RemoveFillerWords");
inline const QString RemoveStutters = QStringLiteral("RemoveStutters");
inline const QString SmartCapitalization = QStringLiteral("SmartCapitalization");
// The stored key has an underscore before the version suffix and the identifier does not. The same
// holds for the other versioned keys below, so copy the string, not the identifier, when looking
// for a saved value.
inline const QString CustomWordsV1 = QStringLiteral("CustomWords_v1");
inline const QString SpokenFormattingCommands = QStringLiteral("SpokenFormattingCommands");
inline const QString TextCommandEnabled = QStringLiteral("TextCommandEnabled");
inline const QString TextCommandLine = QStringLiteral("TextCommandLine");
// In seconds, fractions allowed. Values below 1 are read as the default of 10.
inline const QString TextCommandTimeoutSeconds = QStringLiteral("TextCommandTimeoutSeconds");
// The three history keys differ only in their suffix and name separate entries; a value saved
// under one is not found under another.
inline const QString DictationHistoryItemsV3Local = QStringLiteral("DictationHistoryItems_v3_local");
inline const QString DictationHistoryItemsV1 = QStringLiteral("DictationHistoryItems_v1");
inline const QString DictationHistoryItemsV2Encrypted = QStringLiteral("DictationHistoryItems_v2_encrypted");
inline const QString DidShowSpeechModelSetupV1 = QStringLiteral("DidShowSpeechModelSetup_v1");
inline const QString DidMigrateProcessingModeV2 = QStringLiteral("DidMigrateProcessingMode_v2");
inline const QString DidRemoveOnDevicePreferenceV1 = QStringLiteral("DidRemoveOnDevicePreference_v1");
inline const QString DidRemoveMixedLanguageModeV1 = QStringLiteral("DidRemoveMixedLanguageMode_v1");

// The engine id that stands for the system recogniser wherever a model id is stored.
inline const QString SystemRecognizerModelId = QStringLiteral("apple");

} // namespace kelto::prefkey
