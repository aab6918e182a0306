#pragma once

// Xlib's types without Xlib's macros (None, Status, Bool, KeyPress...), which clash with Qt's
// headers. Only implementation files include <X11/Xlib.h>, after their Qt headers.
struct _XDisplay;
union _XEvent;

namespace kelto::x11 {
using XDisplay = _XDisplay;
using XEventData = _XEvent;
using XWindowId = unsigned long; // Window
using XAtomId = unsigned long;   // Atom
using XKeySym = unsigned long;   // KeySym
using XKeyCode = unsigned char;  // KeyCode
} // namespace kelto::x11
