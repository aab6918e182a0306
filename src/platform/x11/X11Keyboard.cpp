/*
 * Translates keys and modifiers between the application's numbering and X. The mask functions ask
 * the server for its current modifier map on each call, while the keysym functions are fixed
 * tables that need no display. Hot-key registration goes from application codes to X, and key
 * monitoring goes the other way.
 */
#include "platform/x11/X11Keyboard.h"

#include "platform/EventMonitors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kelto::x11 {

namespace {
// XF86XK_Fn: the evdev KEY_FN code in the keysym range of evdev keys.
constexpr KeySym kFnKeysym = 0x10081000 + 0x1D0;
} // namespace

unsigned int X11Keyboard::modifierMaskOf(Display* display, KeySym keysym)
{
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Unused slots of the modifier map hold 0, so searching for code 0 could match an empty slot
    // and return a wrong modifier.
    if (code == 0)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned int mask = 0;
    // The map is eight rows of max_keypermod key codes: Shift, Lock, Control, Mod1 to Mod5. With 4
    // codes a row, a key found at index 17 is in row 4, giving 1 << 4 = 0x10, Mod2Mask. The inner
    // break ends only its row; the mask == 0 test ends the search.
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == code) {
                mask = 1u << modifier;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

unsigned int X11Keyboard::superMask(Display* display)
{
    const unsigned int mask = modifierMaskOf(display, XK_Super_L);
    return mask ? mask : Mod4Mask;
}

unsigned int X11Keyboard::altMask(Display* display)
{
    const unsigned int mask = modifierMaskOf(display, XK_Alt_L);
    return mask ? mask : Mod1Mask;
}

unsigned int X11Keyboard::numLockMask(Display* display)
{
    const unsigned int mask = modifierMaskOf(display, XK_Num_Lock);
    return mask ? mask : Mod2Mask;
}

unsigned int X11Keyboard::xModifiers(Display* display, quint32 hotKeyModifierMask)
{
    // Bits other than these four are dropped. Command and shift, 256 + 512 = 768, become 0x40 |
    // 0x01 = 0x41 when Super is on Mod4.
    unsigned int x = 0;
    if (hotKeyModifierMask & 256)
        x |= superMask(display);
    if (hotKeyModifierMask & 512)
        x |= ShiftMask;
    if (hotKeyModifierMask & 2048)
        x |= altMask(display);
    if (hotKeyModifierMask & 4096)
        x |= ControlMask;
    return x;
}

quint64 X11Keyboard::modifierFlagOf(KeySym keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return modifierflag::shift;
    case XK_Control_L:
    case XK_Control_R:
        return modifierflag::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return modifierflag::option;
    case XK_Super_L:
    case XK_Super_R:
        return modifierflag::command;
    case kFnKeysym:
        return modifierflag::function;
    default:
        // X11EventMonitors::onKey relies on 0 here to treat the key as an ordinary one.
        return 0;
    }
}

std::optional<int> X11Keyboard::appKeyCodeOf(KeySym keysym)
{
    switch (keysym) {
    case XK_Escape:
        return keycode::escape;
    case XK_space:
        return keycode::space;
    case XK_v:
    case XK_V:
        return keycode::v;
    default:
        return std::nullopt;
    }
}

std::optional<KeySym> X11Keyboard::keysymOfAppKeyCode(int keyCode)
{
    switch (keyCode) {
    case keycode::escape:
        return XK_Escape;
    case keycode::space:
        return XK_space;
    // Either case of V maps to this code, but the way back yields the lowercase keysym; Shift is
    // carried in the modifier mask.
    case keycode::v:
        return XK_v;
    default:
        return std::nullopt;
    }
}

} // namespace kelto::x11
