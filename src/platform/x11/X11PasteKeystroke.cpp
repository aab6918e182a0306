#include "platform/x11/X11PasteKeystroke.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11Workspace.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace kelto::x11 {

X11PasteKeystroke::X11PasteKeystroke(X11Connection& connection, X11Workspace& workspace, X11EventMonitors* monitors)
    : connection_(connection), workspace_(workspace), monitors_(monitors)
{
}

namespace {

bool isKeyDown(const char keys[32], unsigned int code) { return code < 256 && (keys[code / 8] >> (code % 8)) & 1; }

// The keys that drive a modifier and are down now, in key code order. Lock keys (Caps Lock,
// Num Lock...) are left out: their state is a toggle, and pressing one again would flip it.
std::vector<unsigned int> heldModifierKeys(Display* display)
{
    std::vector<unsigned int> held;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return held;
    for (int modifier = 0; modifier < 8; ++modifier) {
        if (modifier == LockMapIndex)
            continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
            const unsigned int code = map->modifiermap[modifier * map->max_keypermod + k];
            if (code == 0 || !isKeyDown(keys, code))
                continue;
            switch (XkbKeycodeToKeysym(display, KeyCode(code), 0, 0)) {
            case XK_Num_Lock:
            case XK_Caps_Lock:
            case XK_Shift_Lock:
            case XK_Scroll_Lock:
                continue;
            default:
                break;
            }
            held.push_back(code);
        }
    }
    XFreeModifiermap(map);
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

bool contains(const std::vector<unsigned int>& codes, unsigned int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

void X11PasteKeystroke::postPasteKeystroke(Completion done)
{
    Display* display = connection_.display();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        tell(done,
             PasteResult::failed(QStringLiteral("the X server has no XTEST extension to type the paste "
                                                "shortcut with")));
        return;
    }
    const Window active = workspace_.activeWindow();
    bool terminal = false;
    if (active != None) {
        const auto [instance, windowClass] = connection_.wmClass(active);
        terminal = isTerminalEmulator(instance, windowClass);
    }

    std::vector<KeySym> modifierKeysyms = {XK_Control_L};
    if (terminal)
        modifierKeysyms.push_back(XK_Shift_L);
    // A key without a code on this keyboard is skipped.
    std::vector<unsigned int> modifiers;
    for (KeySym keysym : modifierKeysyms) {
        if (const KeyCode code = XKeysymToKeycode(display, keysym))
            modifiers.push_back(code);
    }
    const unsigned int v = XKeysymToKeycode(display, XK_v);
    if (!v) {
        tell(done, PasteResult::failed(QStringLiteral("the keyboard map has no V key")));
        return;
    }

    std::vector<unsigned int> held = heldModifierKeys(display);
    // A key of the chord the user already holds stays down; every other held modifier is let go
    // for the chord.
    std::vector<unsigned int> toPress, toLetGo;
    for (unsigned int code : modifiers) {
        if (!contains(held, code))
            toPress.push_back(code);
    }
    for (unsigned int code : held) {
        if (!contains(modifiers, code))
            toLetGo.push_back(code);
    }
    std::vector<unsigned int> toStrike = toPress;
    toStrike.push_back(v);

    if (monitors_) {
        // Each key goes down once and up once; the keys to strike also get the release below.
        std::vector<unsigned int> keystroke = toStrike;
        keystroke.insert(keystroke.end(), toLetGo.begin(), toLetGo.end());
        monitors_->ignoreNextKeystroke(keystroke);
        monitors_->ignoreNextKeyEvents(toStrike);
    }
    // The server's answer is awaited: a refused key is a paste that did not happen.
    const int xError = connection_.withErrorsTrapped([&] {
        // The XTest device keeps its own record of its keys. A held key let go here and pressed again
        // stays down in that record after the user lets go of the physical key, and the device then
        // drops its next press of that key: releasing first clears such a leftover. A release of a
        // key that is not down reaches no window.
        for (unsigned int code : toStrike)
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        // The chord's modifiers go down before the held ones come up and the held ones go down again
        // before the chord's come up: a held Super is never seen tapped alone, which a desktop could
        // take for its own shortcut.
        for (unsigned int code : toPress)
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        for (unsigned int code : toLetGo)
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        XTestFakeKeyEvent(display, v, True, CurrentTime);
        XTestFakeKeyEvent(display, v, False, CurrentTime);
        for (unsigned int code : toLetGo)
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        for (auto it = toPress.rbegin(); it != toPress.rend(); ++it)
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
    });
    if (xError != 0) {
        tell(done,
             PasteResult::failed(QStringLiteral("the X server refused the paste keystroke (X error %1)").arg(xError)));
        return;
    }
    tell(done, PasteResult::sent());
}

} // namespace kelto::x11
