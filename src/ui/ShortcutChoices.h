#pragma once

#include "platform/HotkeyMode.h"

#include <QList>
#include <QString>

// The shortcut choices the settings window offers: display labels and stored values.
namespace kelto::shortcutchoices {

struct Choice {
    QString label;
    QString value;
};

// Toggle shortcut, key combinations.
const QList<Choice>& keyCombinations();
// Toggle shortcut, double taps of a modifier.
const QList<Choice>& doubleTaps();
// Push-to-talk keys, in order.
const QList<Choice>& holdModes();
// The index in holdModes() of a stored value (an unknown value counts as the default).
int holdModeIndex(const QString& stored);

inline const QString kDefaultHotkeyMode = hotkeymode::rawValue(HotkeyMode::shiftCmdSpace);
inline const QString kDefaultHoldHotkeyMode = hotkeymode::rawValue(HoldHotkeyMode::holdOption);

// The hold key is the modifier the double-tap shortcut already uses (push-to-talk is then off).
bool holdConflictsWithDoubleTap(const QString& hotkeyMode, const QString& holdHotkeyMode);

} // namespace kelto::shortcutchoices
