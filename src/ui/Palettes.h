#pragma once

#include "platform/DesktopShell.h"

#include <QPalette>

namespace kelto::palettes {

// The windows' colours in the dark and the light appearance.
QPalette dark();
QPalette light();
// Gives every window the palette of `appearance`; the system one is the desktop theme's own.
// Does nothing without a GUI application.
void apply(Appearance appearance);

} // namespace kelto::palettes
