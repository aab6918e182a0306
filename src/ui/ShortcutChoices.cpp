/*
 * Supplies the shortcut lists for the settings window, pairing each label with the raw value that
 * gets stored. The lists are built on first use and live until the program ends, so callers may
 * keep the references. Stored strings are turned back into modes through hotkeymode before they
 * are looked up or compared.
 */
#include "ui/ShortcutChoices.h"

#include "platform/HotkeyMode.h"

#include <QStringList>

namespace kelto::shortcutchoices {

namespace {

Choice choice(const QString& label, HotkeyMode mode) { return {label, hotkeymode::rawValue(mode)}; }
Choice choice(HoldHotkeyMode mode) { return {hotkeymode::displayText(mode), hotkeymode::rawValue(mode)}; }

} // namespace

const QList<Choice>& keyCombinations()
{
    // The entry marked "(Default)" has to stay the mode behind kDefaultHotkeyMode in the header.
    static const QList<Choice> choices{
        choice(QStringLiteral("Shift + Super + Space (Default)"), HotkeyMode::shiftCmdSpace),
        choice(QStringLiteral("Alt + Space"), HotkeyMode::optionSpace),
        choice(QStringLiteral("Super + Alt + Space"), HotkeyMode::cmdOptionSpace),
        choice(QStringLiteral("Ctrl + Space"), HotkeyMode::controlSpace),
    };
    return choices;
}

const QList<Choice>& doubleTaps()
{
    static const QList<Choice> choices{
        choice(QStringLiteral("Ctrl Twice"), HotkeyMode::doubleTapControl),
        choice(QStringLiteral("Alt Twice"), HotkeyMode::doubleTapOption),
        choice(QStringLiteral("Super Twice"), HotkeyMode::doubleTapCommand),
        choice(QStringLiteral("Shift Twice"), HotkeyMode::doubleTapShift),
        choice(QStringLiteral("Fn Twice"), HotkeyMode::doubleTapFn),
    };
    return choices;
}

const QList<Choice>& holdModes()
{
    static const QList<Choice> modes = [] {
        QList<Choice> result;
        // Keeps the order of allHoldCases(), on which holdModeIndex() relies.
        for (HoldHotkeyMode mode : hotkeymode::allHoldCases())
            result << choice(mode);
        return result;
    }();
    return modes;
}

int holdModeIndex(const QString& stored)
{
    // Searches the same list that holdModes() is built from, so the result is valid as an index
    // there.
    return int(hotkeymode::allHoldCases().indexOf(hotkeymode::holdFromStored(stored)));
}

bool holdConflictsWithDoubleTap(const QString& hotkeyMode, const QString& holdHotkeyMode)
{
    const HoldHotkeyMode hold = hotkeymode::holdFromStored(holdHotkeyMode);
    // A hold key that is already disabled is ruled out first. Otherwise its unchanged "disabled"
    // result would be mistaken for a conflict.
    return hold != HoldHotkeyMode::disabled &&
        hotkeymode::resolveConflict(hotkeymode::fromStored(hotkeyMode), hold) == HoldHotkeyMode::disabled;
}

} // namespace kelto::shortcutchoices
