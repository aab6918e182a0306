#pragma once

#include <QtGlobal>

#include <optional>

namespace kelto::evdev {

// Between the application's key codes and modifier flags and the kernel's KEY_* codes. Kernel
// codes name physical keys, whatever the keyboard layout makes of them.

// The application's modifier flag of a modifier key; 0 for other keys. Right Alt is left out:
// many layouts make it AltGr, which types characters (@, €, ...), and holding it must not start
// a dictation.
quint64 modifierFlagOfKey(int linuxKey);
// The application's key code of a key: Escape, space and V by their codes, every other key as
// 0x10000 plus its kernel code, so that it matches none of them.
int appKeyCodeOfKey(int linuxKey);
// The kernel code of an application key code; nullopt for a key without one.
std::optional<int> linuxKeyOfAppKeyCode(int keyCode);
// The hot-key modifier mask (256 command, 512 shift, 2048 option, 4096 control) as modifier flags.
quint64 modifierFlagsOfHotKeyMask(quint32 hotKeyModifierMask);

} // namespace kelto::evdev
