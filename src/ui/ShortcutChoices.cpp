#include "ui/ShortcutChoices.h"

#include <QStringList>

namespace kelto::shortcutchoices {

const QList<Choice>& keyCombinations()
{
    static const QList<Choice> choices{
        {QStringLiteral("⇧ ⌘ Space (Default)"), QStringLiteral("Shift + Cmd + Space")},
        {QStringLiteral("⌥ Space"), QStringLiteral("Option + Space")},
        {QStringLiteral("⌘ ⌥ Space"), QStringLiteral("Cmd + Option + Space")},
        {QStringLiteral("⌃ Space"), QStringLiteral("Control + Space")},
    };
    return choices;
}

const QList<Choice>& doubleTaps()
{
    static const QList<Choice> choices{
        {QStringLiteral("⌃ Control Twice"), QStringLiteral("Press Control (⌃) Twice")},
        {QStringLiteral("⌥ Option Twice"), QStringLiteral("Press Option (⌥) Twice")},
        {QStringLiteral("⌘ Command Twice"), QStringLiteral("Press Command (⌘) Twice")},
        {QStringLiteral("⇧ Shift Twice"), QStringLiteral("Press Shift (⇧) Twice")},
        {QStringLiteral("Fn / Globe Twice"), QStringLiteral("Press Fn / Globe Twice")},
    };
    return choices;
}

const QStringList& holdModes()
{
    static const QStringList modes{
        QStringLiteral("Hold Option (⌥) to Dictate"), QStringLiteral("Hold Control (⌃) to Dictate"),
        QStringLiteral("Hold Fn / Globe to Dictate"), QStringLiteral("Hold Command (⌘) to Dictate"),
        QStringLiteral("Disabled"),
    };
    return modes;
}

QString doubleTapModifier(const QString& hotkeyMode)
{
    static const QStringList modifiers{QStringLiteral("control"), QStringLiteral("option"), QStringLiteral("command"),
                                       QStringLiteral("shift"), QStringLiteral("fn")};
    for (qsizetype i = 0; i < doubleTaps().size(); ++i)
        if (doubleTaps()[i].value == hotkeyMode)
            return modifiers[i];
    return {};
}

QString holdModifier(const QString& holdHotkeyMode)
{
    static const QStringList modifiers{QStringLiteral("option"), QStringLiteral("control"), QStringLiteral("fn"),
                                       QStringLiteral("command"), QString()};
    const qsizetype i = holdModes().indexOf(holdHotkeyMode);
    return i < 0 ? QString() : modifiers[i];
}

bool holdConflictsWithDoubleTap(const QString& hotkeyMode, const QString& holdHotkeyMode)
{
    const QString tap = doubleTapModifier(hotkeyMode);
    return !tap.isEmpty() && tap == holdModifier(holdHotkeyMode);
}

} // namespace kelto::shortcutchoices
