#pragma once

#include <QString>

namespace kelto {

// Terminal emulators paste the clipboard with Ctrl+Shift+V (Ctrl+V reaches the shell as ^V).
// Names are matched case-insensitively: an X11 window's WM_CLASS parts or a Wayland app id.
bool isTerminalEmulator(const QString& name);
// True when either part of an X11 WM_CLASS names a terminal emulator.
bool isTerminalEmulator(const QString& instance, const QString& windowClass);

} // namespace kelto
