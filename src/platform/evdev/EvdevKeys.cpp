/*
 * Translates key codes and modifier bits between the kernel's numbering and the application's with
 * fixed, stateless mappings.
 */
#include "platform/evdev/EvdevKeys.h"

#include "platform/EventMonitors.h"

#include <linux/input-event-codes.h>

namespace kelto::evdev {

// The 0 for other keys doubles as the test for "not a modifier" in KeyEventDecoder.
quint64 modifierFlagOfKey(int linuxKey)
{
    switch (linuxKey) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
        return modifierflag::shift;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
        return modifierflag::control;
    case KEY_LEFTALT:
        return modifierflag::option;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
        return modifierflag::command;
    case KEY_FN:
        return modifierflag::function;
    default:
        return 0;
    }
}

int appKeyCodeOfKey(int linuxKey)
{
    switch (linuxKey) {
    case KEY_ESC:
        return keycode::escape;
    case KEY_SPACE:
        return keycode::space;
    case KEY_V:
        return keycode::v;
    default:
        // Kernel event codes are 16 bits wide, so the added bit cannot collide with them: key 30
        // becomes 0x1001E. linuxKeyOfAppKeyCode does not undo this; it maps back only the three
        // named keys.
        return 0x10000 | linuxKey;
    }
}

std::optional<int> linuxKeyOfAppKeyCode(int keyCode)
{
    switch (keyCode) {
    case keycode::escape:
        return KEY_ESC;
    case keycode::space:
        return KEY_SPACE;
    case keycode::v:
        return KEY_V;
    default:
        return std::nullopt;
    }
}

// Each bit is tested by itself, so 768 (256 + 512) gives command and shift together. Other bits
// are ignored.
quint64 modifierFlagsOfHotKeyMask(quint32 hotKeyModifierMask)
{
    quint64 flags = 0;
    if (hotKeyModifierMask & 256)
        flags |= modifierflag::command;
    if (hotKeyModifierMask & 512)
        flags |= modifierflag::shift;
    if (hotKeyModifierMask & 2048)
        flags |= modifierflag::option;
    if (hotKeyModifierMask & 4096)
        flags |= modifierflag::control;
    return flags;
}

} // namespace kelto::evdev
