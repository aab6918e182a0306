/*
 * Types a paste shortcut through a virtual keyboard that the compositor attaches to the seat.
 * create() runs setUp(), which builds a US keymap, hands it over in a memory file and confirms
 * that the compositor accepted the keyboard; only then does a caller get an object.
 * postPasteKeystroke() then sends the chord key by key through sendKey(), which keeps state_ in
 * step with the keys sent so that it can report the matching modifiers. Requests gather in the
 * connection's buffer until it is flushed.
 */
#include "platform/wayland/WaylandVirtualKeyboard.h"

#include "platform/wayland/WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <QSet>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace kelto::wayland {

bool isTerminalAppId(const QString& appId)
{
    // Entries must be lower case, because the lookup lowers the app id first: "Org.KDE.Konsole" is
    // found as "org.kde.konsole". The whole id has to match, so "foot" does not cover
    // "foot-extra", and an empty id is no terminal.
    static const QSet<QString> terminals = {
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("kitty"),
        QStringLiteral("alacritty"),
        QStringLiteral("org.alacritty.alacritty"),
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("ptyxis"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("yakuake"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("tilix"),
        QStringLiteral("guake"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("ghostty"),
        QStringLiteral("terminology"),
        QStringLiteral("sakura"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("xterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rio"),
        QStringLiteral("contour"),
        QStringLiteral("org.codeberg.dnkl.foot"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("blackbox"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("tabby"),
        QStringLiteral("hyper"),
    };
    return terminals.contains(appId.trimmed().toLower());
}

namespace {

// Milliseconds on one clock for every key of this keyboard; the base is arbitrary.
uint32_t keyTime()
{
    // Started by the first key and shared by all keyboards in the process. The cast wraps after
    // 2^32 milliseconds, about 49.7 days.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return uint32_t(clock.elapsed());
}

} // namespace

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::create(WaylandConnection& connection,
                                                                       TerminalCheck targetIsTerminal, QString* error)
{
    std::unique_ptr<WaylandVirtualKeyboard> keyboard(
        new WaylandVirtualKeyboard(connection, std::move(targetIsTerminal)));
    // On failure the unique_ptr destroys the half-built keyboard, and the destructor releases
    // whatever setUp had made by then.
    if (!keyboard->setUp(error))
        return nullptr;
    return keyboard;
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(WaylandConnection& connection, TerminalCheck targetIsTerminal)
    : connection_(connection), targetIsTerminal_(std::move(targetIsTerminal))
{
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard()
{
    // Each member is tested because setUp can stop at any step, leaving the later ones null.
    if (keyboard_)
        zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (manager_)
        zwp_virtual_keyboard_manager_v1_destroy(manager_);
    // Sends the destroy requests now; otherwise they would wait in the buffer for the next flush
    // of the shared connection.
    connection_.flush();
    if (state_)
        xkb_state_unref(state_);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (context_)
        xkb_context_unref(context_);
}

bool WaylandVirtualKeyboard::setUp(QString* error)
{
    // Always returns false, so each failing step can store its reason and leave in one statement.
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The global and the seat are checked first, and the keymap is built before anything is bound,
    // so these failures leave no object behind in the compositor.
    if (!connection_.globalVersion(QString::fromLatin1(zwp_virtual_keyboard_manager_v1_interface.name)))
        return fail(QStringLiteral("The compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)."));
    if (!connection_.seat())
        return fail(QStringLiteral("The compositor reports no seat for a virtual keyboard."));

    // A fixed US layout: the chord is named by key symbols (Control_L, Shift_L, v), and this keymap
    // is the one the compositor applies to these keys whatever the user's own layout.
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_)
        return fail(QStringLiteral("xkbcommon could not start."));
    // The evdev rules give the keymap the key codes that sendKey relies on. The names are spelled
    // out so that the layout does not follow the user's settings.
    const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_)
        return fail(QStringLiteral("xkbcommon could not build a US keymap (is xkb-data installed?)."));
    state_ = xkb_state_new(keymap_);
    // The caller owns this string and has to free it on every path; free() accepts the null of a
    // failed call.
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text || !state_) {
        std::free(text);
        return fail(QStringLiteral("xkbcommon could not describe its keymap."));
    }
    // The compositor maps the keymap from a file descriptor: a sealed-off memory file, with the
    // terminating zero the format asks for.
    const size_t size = std::strlen(text) + 1;
    // Close-on-exec keeps child processes from inheriting the descriptor.
    const int fd = memfd_create("kelto-keymap", MFD_CLOEXEC);
    bool written = fd >= 0;
    size_t done = 0;
    // write() may take only part of the text. With 60000 bytes and a first write of 40000, the
    // next starts at offset 40000 with 20000 left. An interrupted call is repeated; another error,
    // or a write of nothing, ends the loop as a failure.
    while (written && done < size) {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += size_t(n);
    }
    std::free(text);
    if (!written) {
        if (fd >= 0)
            ::close(fd);
        return fail(QStringLiteral("Could not hand the keymap to the compositor (%1).")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    manager_ =
        static_cast<zwp_virtual_keyboard_manager_v1*>(connection_.bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    // The keymap request has to come before the first key: the protocol treats a key without a
    // keymap as an error.
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, connection_.seat());
    // The request carries a duplicate of the descriptor: this one can go at once.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    ::close(fd);
    // A compositor that refuses the keyboard (unauthorized) ends the connection: find out now.
    if (!connection_.roundtrip())
        return fail(QStringLiteral("The compositor refused Kelto a virtual keyboard."));
    return true;
}

void WaylandVirtualKeyboard::sendKey(unsigned int evdevCode, bool pressed)
{
    // The request takes the plain evdev code, while state_ wants the keymap's: KEY_V goes out as
    // 47 and is recorded as 55. Each press needs its release through this method too, or state_
    // would go on reporting the modifier as held. Needs a completed setUp, since keyboard_ and
    // state_ are used unchecked.
    zwp_virtual_keyboard_v1_key(keyboard_, keyTime(), evdevCode,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor keeps no modifier state for a virtual keyboard: report it after each key, as
    // the keymap defines it. Key codes of the keymap are evdev codes plus 8.
    xkb_state_update_key(state_, evdevCode + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
}

void WaylandVirtualKeyboard::postPasteKeystroke(Completion done)
{
    const PasteResult broken = PasteResult::failed(QStringLiteral("the compositor closed Kelto's connection"));
    // Tested before any key is queued, so a dead connection is reported without asking for the
    // target.
    if (connection_.isBroken()) {
        tell(done, broken);
        return;
    }
    // Asked once, so that Shift is released exactly when it was pressed even if the focus moves
    // meanwhile. Without a check function the target counts as an ordinary window.
    const bool terminal = targetIsTerminal_ && targetIsTerminal_();
    // Modifiers go down before V and come up after it, in reverse order. For a terminal that is
    // Ctrl down, Shift down, V down, V up, Shift up, Ctrl up; otherwise the two Shift steps are
    // left out.
    sendKey(KEY_LEFTCTRL, true);
    if (terminal)
        sendKey(KEY_LEFTSHIFT, true);
    sendKey(KEY_V, true);
    sendKey(KEY_V, false);
    if (terminal)
        sendKey(KEY_LEFTSHIFT, false);
    sendKey(KEY_LEFTCTRL, false);
    // A connection that cannot take the keys has ended.
    connection_.flush();
    // `sent` means the keys were handed to the connection, not that the window pasted anything: no
    // answer from the compositor is awaited. `done` is told before this method returns.
    tell(done, connection_.isBroken() ? broken : PasteResult::sent());
}

} // namespace kelto::wayland
