#include "app/SettingsMigration.h"

#include "support/PreferencesStore.h"

namespace kelto {

void RetiredCloudSettings::remove(PreferencesStore& from)
{
    for (const char* key : {"AI_APIKey", "AI_ModelName", "AI_BaseURL", "EnableAITuning", "EnableTranslation",
                            "TargetTranslationLanguage"})
        from.remove(QString::fromLatin1(key));
}

} // namespace kelto
