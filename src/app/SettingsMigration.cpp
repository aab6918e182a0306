/*
 * Brings the stored preferences up to date in a fixed order: retired keys are dropped, defaults
 * are registered, then each one-time step runs if its marker is still false.
 */
#include "app/SettingsMigration.h"

#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

namespace kelto {

void RetiredCloudSettings::remove(PreferencesStore& from)
{
    // No marker guards this removal, so these names must not be reused for a new setting: its
    // value would be deleted at the next launch.
    for (const char* key : {"AI_APIKey", "AI_ModelName", "AI_BaseURL", "EnableAITuning", "EnableTranslation",
                            "TargetTranslationLanguage"})
        from.remove(QString::fromLatin1(key));
}

void SettingsMigration::registerDefaultsAndMigrate(PreferencesStore& store)
{
    RetiredCloudSettings::remove(store);
    store.registerDefaults({
        {prefkey::HistoryEnabled, PreferenceValue(true)},
        {prefkey::HistoryIncognitoMode, PreferenceValue(false)},
        {prefkey::HistoryRetentionDays, PreferenceValue(qint64(30))},
        {prefkey::EnableVoiceIsolation, PreferenceValue(true)},
    });
    // This step changes nothing but its own marker.
    if (!store.boolValue(prefkey::DidMigrateProcessingModeV2))
        store.setBool(prefkey::DidMigrateProcessingModeV2, true);
    // The marker is set after the removal, so a launch cut short in between repeats the step next
    // time.
    if (!store.boolValue(prefkey::DidRemoveOnDevicePreferenceV1)) {
        store.remove(QStringLiteral("OfflineMode"));
        store.setBool(prefkey::DidRemoveOnDevicePreferenceV1, true);
    }
    if (!store.boolValue(prefkey::DidRemoveMixedLanguageModeV1)) {
        store.remove(QStringLiteral("EnableMixedLanguageMode"));
        store.remove(QStringLiteral("EnableMixedLanguageAudioTranscription"));
        store.setBool(prefkey::DidRemoveMixedLanguageModeV1, true);
    }
}

} // namespace kelto
