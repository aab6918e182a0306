#pragma once

namespace kelto {

// Synthesises the paste shortcut into whatever window has the keyboard focus (XTest on X11:
// Ctrl+V, or Ctrl+Shift+V when the focused window is a terminal emulator). A key event that
// cannot be created is skipped; the others are still sent.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    virtual void postPasteKeystroke() = 0;
};

} // namespace kelto
