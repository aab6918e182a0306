/*
 * Reads settings from the store and supplies the default where one is absent, so callers need not
 * repeat it. Numbers that would be unusable are replaced in two of the functions; strings are
 * passed on as stored, without checking that they are known choices. Nothing is written back, so a
 * replaced value stays in the store.
 */
#include "support/PreferenceReads.h"

#include "support/PreferenceKeys.h"

namespace kelto::prefread {

bool historyEnabled(const PreferencesStore& s) { return s.boolOr(prefkey::HistoryEnabled, true); }
// The one switch here read without an explicit fallback; what an absent key means is left to the
// store.
bool historyIncognitoMode(const PreferencesStore& s) { return s.boolValue(prefkey::HistoryIncognitoMode); }
qint64 historyRetentionDays(const PreferencesStore& s) { return s.integerOr(prefkey::HistoryRetentionDays, 30); }
bool enableVoiceIsolation(const PreferencesStore& s) { return s.boolOr(prefkey::EnableVoiceIsolation, true); }

double microphoneSensitivity(const PreferencesStore& s)
{
    const double v = s.realOr(prefkey::MicrophoneSensitivity, 1.0);
    // Written as "greater than zero" so that NaN, which fails the comparison, also becomes 1.0, as
    // do 0 and negative values.
    return v > 0 ? v : 1.0;
}

QString selectedMicrophoneID(const PreferencesStore& s)
{
    // The fallback applies only when the store returns no string; an empty string would be passed
    // on.
    return s.stringValue(prefkey::SelectedMicrophoneID).value_or(QStringLiteral("default"));
}

QString hotkeyMode(const PreferencesStore& s)
{
    return s.stringValue(prefkey::HotkeyMode).value_or(QStringLiteral("Shift + Cmd + Space"));
}

QString holdHotkeyMode(const PreferencesStore& s)
{
    return s.stringValue(prefkey::HoldHotkeyMode).value_or(QStringLiteral("Hold Option (⌥) to Dictate"));
}

QString appearanceMode(const PreferencesStore& s)
{
    return s.stringValue(prefkey::AppearanceMode).value_or(QStringLiteral("System"));
}

// The comparison is exact and case-sensitive: "Dark" gives dark, but "dark", an empty string or an
// unknown word follows the system.
Appearance appearanceFor(const QString& mode)
{
    if (mode == QLatin1String("Dark"))
        return Appearance::dark;
    if (mode == QLatin1String("Light"))
        return Appearance::light;
    return Appearance::system;
}

Appearance appearance(const PreferencesStore& s) { return appearanceFor(appearanceMode(s)); }

QString dictationEngineModel(const PreferencesStore& s)
{
    // With no choice stored, the system recogniser's id is returned, so callers receive an id and
    // not an empty string.
    return s.stringValue(prefkey::DictationEngineModel).value_or(prefkey::SystemRecognizerModelId);
}

bool removeFillerWords(const PreferencesStore& s) { return s.boolOr(prefkey::RemoveFillerWords, true); }
bool removeStutters(const PreferencesStore& s) { return s.boolOr(prefkey::RemoveStutters, true); }
bool smartCapitalization(const PreferencesStore& s) { return s.boolOr(prefkey::SmartCapitalization, true); }
bool spokenFormattingCommands(const PreferencesStore& s) { return s.boolOr(prefkey::SpokenFormattingCommands, true); }
// Off unless switched on, unlike the text clean-up switches above.
bool textCommandEnabled(const PreferencesStore& s) { return s.boolOr(prefkey::TextCommandEnabled, false); }
QString textCommandLine(const PreferencesStore& s)
{
    return s.stringValue(prefkey::TextCommandLine).value_or(QString());
}

double textCommandTimeoutSeconds(const PreferencesStore& s)
{
    const double v = s.realOr(prefkey::TextCommandTimeoutSeconds, 10.0);
    // Too small a value gets the default and is not raised to the minimum: 0.5 gives 10, while 1
    // stays 1. There is no upper limit.
    return v >= 1 ? v : 10.0;
}

} // namespace kelto::prefread
