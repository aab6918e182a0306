#include "ui/ShortcutChoices.h"

#include "shortcuts/HotkeyMode.h"

#include <QStringList>

namespace kelto::shortcutchoices {

namespace {

Choice choice(const QString& label, HotkeyMode mode) { return {label, hotkeymode::rawValue(mode)}; }

} // namespace

const QList<Choice>& keyCombinations()
{
    static const QList<Choice> choices{
        choice(QStringLiteral("⇧ ⌘ Space (Default)"), HotkeyMode::shiftCmdSpace),
        choice(QStringLiteral("⌥ Space"), HotkeyMode::optionSpace),
        choice(QStringLiteral("⌘ ⌥ Space"), HotkeyMode::cmdOptionSpace),
        choice(QStringLiteral("⌃ Space"), HotkeyMode::controlSpace),
    };
    return choices;
}

const QList<Choice>& doubleTaps()
{
    static const QList<Choice> choices{
        choice(QStringLiteral("⌃ Control Twice"), HotkeyMode::doubleTapControl),
        choice(QStringLiteral("⌥ Option Twice"), HotkeyMode::doubleTapOption),
        choice(QStringLiteral("⌘ Command Twice"), HotkeyMode::doubleTapCommand),
        choice(QStringLiteral("⇧ Shift Twice"), HotkeyMode::doubleTapShift),
        choice(QStringLiteral("Fn / Globe Twice"), HotkeyMode::doubleTapFn),
    };
    return choices;
}

const QStringList& holdModes()
{
    static const QStringList modes = [] {
        QStringList result;
        for (HoldHotkeyMode mode : hotkeymode::allHoldCases())
            result << hotkeymode::rawValue(mode);
        return result;
    }();
    return modes;
}

bool holdConflictsWithDoubleTap(const QString& hotkeyMode, const QString& holdHotkeyMode)
{
    const HoldHotkeyMode hold = hotkeymode::holdFromStored(holdHotkeyMode);
    return hold != HoldHotkeyMode::disabled
           && hotkeymode::resolveConflict(hotkeymode::fromStored(hotkeyMode), hold) == HoldHotkeyMode::disabled;
}

} // namespace kelto::shortcutchoices
