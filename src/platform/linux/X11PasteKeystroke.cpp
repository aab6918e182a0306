/*
 * Sends the paste shortcut to the active window as simulated key events. The window's class
 * decides the chord, since terminals paste with Ctrl+Shift+V and use Ctrl+V for something else.
 * Keysyms are then turned into this keyboard's key codes, the event monitors are told which codes
 * to ignore, and only then are the presses and releases sent.
 */
#include "platform/linux/X11PasteKeystroke.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventMonitors.h"
#include "platform/linux/X11Workspace.h"

#include <QSet>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace kelto::linux_platform {

bool isTerminalEmulator(const QString& instance, const QString& windowClass)
{
    // Entries must be in lower case, because both names are lowered before the lookup. The match
    // is exact, so a new variant of a name needs its own entry.
    static const QSet<QString> terminals = {
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"), QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"), QStringLiteral("org.gnome.ptyxis"), QStringLiteral("ptyxis"), QStringLiteral("konsole"),
        QStringLiteral("org.kde.konsole"), QStringLiteral("yakuake"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"), QStringLiteral("lxterminal"), QStringLiteral("qterminal"),
        QStringLiteral("terminator"), QStringLiteral("tilix"), QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("guake"), QStringLiteral("tilda"), QStringLiteral("sakura"), QStringLiteral("terminology"),
        QStringLiteral("alacritty"), QStringLiteral("kitty"), QStringLiteral("foot"), QStringLiteral("footclient"),
        QStringLiteral("wezterm"), QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("st"),
        QStringLiteral("st-256color"), QStringLiteral("deepin-terminal"), QStringLiteral("io.elementary.terminal"),
        QStringLiteral("cool-retro-term"), QStringLiteral("contour"), QStringLiteral("tabby"), QStringLiteral("hyper"),
        QStringLiteral("blackbox"), QStringLiteral("com.raggesilver.blackbox"),
    };
    // Either name is enough, as a window may carry the known name in only one of the two.
    return terminals.contains(instance.toLower()) || terminals.contains(windowClass.toLower());
}

X11PasteKeystroke::X11PasteKeystroke(X11Connection& connection, X11Workspace& workspace, X11EventMonitors* monitors)
    : connection_(connection), workspace_(workspace), monitors_(monitors)
{
}

void X11PasteKeystroke::postPasteKeystroke()
{
    Display* display = connection_.display();
    const Window active = workspace_.activeWindow();
    bool terminal = false;
    // With no active window there is no class to read, and the plain chord is sent.
    if (active != None) {
        const auto [instance, windowClass] = connection_.wmClass(active);
        terminal = isTerminalEmulator(instance, windowClass);
    }

    std::vector<KeySym> chord = {XK_Control_L};
    if (terminal)
        chord.push_back(XK_Shift_L);
    chord.push_back(XK_v);
    // A key without a code on this keyboard is skipped.
    std::vector<unsigned int> codes;
    for (KeySym keysym : chord) {
        // XKeysymToKeycode returns 0 for a keysym that is not on the keyboard map.
        if (const KeyCode code = XKeysymToKeycode(display, keysym))
            codes.push_back(code);
    }
    // Must happen before the keys are sent, or the monitors could see them before knowing to
    // ignore them.
    if (monitors_)
        monitors_->ignoreNextKeystroke(codes);
    // Presses in order, releases in reverse.
    for (unsigned int code : codes)
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    // For a terminal the order is Control, Shift, v down, then v, Shift, Control up, so the
    // modifiers are held throughout the v. The last argument is a delay in milliseconds;
    // CurrentTime is 0, meaning none.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    // The events may still sit in Xlib's output buffer; without the flush the paste could wait for
    // a later request.
    XFlush(display);
}

} // namespace kelto::linux_platform
