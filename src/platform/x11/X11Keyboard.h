#pragma once

#include <QtGlobal>

#include "platform/x11/X11Types.h"

#include <optional>

namespace kelto::x11 {

// Between the application's key codes and modifier bits and the X keyboard.
struct X11Keyboard {
    // The X modifier bit (Mod1Mask ... Mod5Mask, ShiftMask, ControlMask) that `keysym` drives in
    // the current modifier map; 0 when no key produces it.
    static unsigned int modifierMaskOf(XDisplay* display, XKeySym keysym);
    // Super for command, Alt for option, as the server maps them (Mod4 and Mod1 by default).
    static unsigned int superMask(XDisplay* display);
    static unsigned int altMask(XDisplay* display);
    static unsigned int numLockMask(XDisplay* display);
    // The hot-key modifier mask (256 command, 512 shift, 2048 option, 4096 control) as X bits.
    static unsigned int xModifiers(XDisplay* display, quint32 hotKeyModifierMask);

    // The application's modifier flag of a modifier key; 0 for other keys.
    static quint64 modifierFlagOf(XKeySym keysym);
    // The application's key code of a key (Escape, space, V); nullopt for the others.
    static std::optional<int> appKeyCodeOf(XKeySym keysym);
    static std::optional<XKeySym> keysymOfAppKeyCode(int keyCode);
};

} // namespace kelto::x11
