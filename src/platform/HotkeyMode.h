#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kelto {

// The toggle shortcut. The raw value is the stored preference value; the display text is what
// menus and messages show (the keys by their names on this desktop: Super, Alt, Ctrl).
enum class HotkeyMode {
    shiftCmdSpace,
    optionSpace,
    cmdOptionSpace,
    controlSpace,
    doubleTapControl,
    doubleTapOption,
    doubleTapCommand,
    doubleTapShift,
    doubleTapFn,
};

// The push-to-talk key.
enum class HoldHotkeyMode {
    holdOption,
    holdControl,
    holdFn,
    holdCommand,
    disabled,
};

namespace hotkeymode {

QString rawValue(HotkeyMode mode);
// "Shift + Super + Space", "Press Alt Twice", ...
QString displayText(HotkeyMode mode);
std::optional<HotkeyMode> fromRawValue(const QString& raw);
// A stored value that names no mode counts as "Shift + Cmd + Space".
HotkeyMode fromStored(const std::optional<QString>& raw);
QList<HotkeyMode> allCases();
// True exactly when the raw value contains "Twice".
bool isDoubleTap(HotkeyMode mode);
// Hot-key modifier mask of a combination (768 for any other mode).
quint32 modifierMask(HotkeyMode mode);
// The modifier flag a double-tap mode watches; 0 for combinations.
quint64 modifierFlag(HotkeyMode mode);

QString rawValue(HoldHotkeyMode mode);
// "Hold Alt to Dictate", ..., "Disabled".
QString displayText(HoldHotkeyMode mode);
std::optional<HoldHotkeyMode> holdFromRawValue(const QString& raw);
// A stored value that names no mode counts as "Hold Option (⌥) to Dictate".
HoldHotkeyMode holdFromStored(const std::optional<QString>& raw);
QList<HoldHotkeyMode> allHoldCases();
// The modifier flag held; 0 for `disabled`.
quint64 modifierFlag(HoldHotkeyMode mode);

// The hold mode in effect with `toggle`: disabled when the toggle is a double tap of the same
// modifier, so one key is not both.
HoldHotkeyMode resolveConflict(HotkeyMode toggle, HoldHotkeyMode hold);

} // namespace hotkeymode

} // namespace kelto
