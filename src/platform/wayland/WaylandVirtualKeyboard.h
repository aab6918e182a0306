#pragma once

#include "platform/PasteKeystroke.h"

#include <QString>

#include <functional>
#include <memory>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace kelto::wayland {

class WaylandConnection;

// Terminal emulators paste the clipboard with Ctrl+Shift+V (Ctrl+V reaches the shell as ^V).
// Matched case-insensitively against a Wayland app id (for Xwayland windows, the WM_CLASS class).
bool isTerminalAppId(const QString& appId);

// The paste shortcut through the compositor's virtual-keyboard protocol: a keyboard of Kelto's own
// on the seat, with a US keymap uploaded once, that presses Ctrl+V, or Ctrl+Shift+V when
// `targetIsTerminal` says the focused window is a terminal emulator. The compositor sends the
// modifiers Kelto reports for its own keyboard with those keys, so keys the user still holds on
// the real keyboard do not change the chord.
class WaylandVirtualKeyboard final : public PasteKeystroke {
public:
    using TerminalCheck = std::function<bool()>;

    // Null when the compositor offers no virtual keyboard or no seat, or the keymap cannot be
    // made; `error` then says why.
    static std::unique_ptr<WaylandVirtualKeyboard>
    create(WaylandConnection& connection, TerminalCheck targetIsTerminal = {}, QString* error = nullptr);
    ~WaylandVirtualKeyboard() override;

    // Fails once the compositor's connection has ended.
    void postPasteKeystroke(Completion done) override;

private:
    WaylandVirtualKeyboard(WaylandConnection& connection, TerminalCheck targetIsTerminal);
    bool setUp(QString* error);
    void sendKey(unsigned int evdevCode, bool pressed);

    WaylandConnection& connection_;
    TerminalCheck targetIsTerminal_;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

} // namespace kelto::wayland
