/*
 * Grabs chords on the root window and passes their presses to the installed handlers. Registration
 * translates the application's key and modifiers into an X key code and modifier bits, grabs them
 * with errors trapped and keeps them in grabs_. onEvent later compares incoming presses with those
 * same stored bits, and keysDown_ lets a held key fire once until its release.
 */
#include "platform/x11/X11HotKeyRegistrar.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keyboard.h"

#include <X11/Xlib.h>

namespace kelto::x11 {

namespace {

// X's BadValue, for a key this registrar cannot map.
constexpr int kBadValue = 2;

} // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(X11Connection& connection) : connection_(connection)
{
    eventHandle_ = connection_.addEventHandler([this](XEvent& event) { onEvent(event); });
}

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    for (const auto& [handle, g] : grabs_)
        grab(g, false);
    connection_.removeEventHandler(eventHandle_);
}

HotKeyRegistrar::Result X11HotKeyRegistrar::installEventHandler(PressHandler handler)
{
    // Handlers and hot keys draw from one counter, so a handle of one kind never equals a handle
    // of the other.
    const Handle handle = nextHandle_++;
    handlers_.emplace(handle, std::move(handler));
    return {0, handle};
}

void X11HotKeyRegistrar::removeEventHandler(Handle handler) { handlers_.erase(handler); }

void X11HotKeyRegistrar::grab(const Grab& g, bool on)
{
    Display* display = connection_.display();
    const unsigned int numLock = X11Keyboard::numLockMask(display);
    // X matches a grab's modifiers exactly, so each lock state needs its own grab. Control (0x04)
    // with Num Lock on Mod2 (0x10) gives 0x04, 0x06, 0x14 and 0x16.
    for (unsigned int locks : {0u, unsigned(LockMask), numLock, LockMask | numLock}) {
        if (on)
            XGrabKey(display, g.keyCode, g.modifiers | locks, connection_.root(), False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(display, g.keyCode, g.modifiers | locks, connection_.root());
    }
}

HotKeyRegistrar::Result X11HotKeyRegistrar::registerHotKey(int keyCode, quint32 modifierMask,
                                                           HotKeyIdentifier identifier)
{
    Display* display = connection_.display();
    const auto keysym = X11Keyboard::keysymOfAppKeyCode(keyCode);
    const KeyCode code = keysym ? XKeysymToKeycode(display, *keysym) : 0;
    // Must not reach XGrabKey: key code 0 is AnyKey there and would grab the whole keyboard for
    // these modifiers.
    if (code == 0)
        return {kBadValue, 0};
    const Grab g{code, X11Keyboard::xModifiers(display, modifierMask), identifier};
    const int error = connection_.withErrorsTrapped([&] { grab(g, true); });
    if (error != 0) {
        // Release the variants that did succeed; the chord belongs to someone else.
        connection_.withErrorsTrapped([&] { grab(g, false); });
        return {error, 0};
    }
    const Handle handle = nextHandle_++;
    grabs_.emplace(handle, g);
    return {0, handle};
}

void X11HotKeyRegistrar::unregisterHotKey(Handle hotKey)
{
    const auto it = grabs_.find(hotKey);
    if (it == grabs_.end())
        return;
    // Copied because erasing the entry destroys the grab that is still needed for the release.
    const Grab g = it->second;
    grabs_.erase(it);
    connection_.withErrorsTrapped([&] { grab(g, false); });
}

void X11HotKeyRegistrar::onEvent(XEvent& event)
{
    if (event.type == KeyRelease) {
        keysDown_.erase(KeyCode(event.xkey.keycode));
        return;
    }
    if (event.type != KeyPress)
        return;
    const KeyCode code = KeyCode(event.xkey.keycode);
    // Auto-repeat of a held chord is one press.
    if (!keysDown_.insert(code).second)
        return;
    Display* display = connection_.display();
    // Leaves out the lock and pointer button bits: Control with Num Lock on arrives as 0x14 and
    // compares as 0x04.
    const unsigned int relevant =
        ShiftMask | ControlMask | X11Keyboard::altMask(display) | X11Keyboard::superMask(display);
    for (const auto& [handle, g] : grabs_) {
        if (g.keyCode != code || (event.xkey.state & relevant) != g.modifiers)
            continue;
        // A handler may unregister this hot key or change the handler list, so both are copied,
        // and the return below keeps the loop from going on over a changed grabs_.
        const HotKeyIdentifier identifier = g.identifier;
        const auto handlers = handlers_;
        for (const auto& [h, handler] : handlers)
            handler(identifier);
        return;
    }
}

} // namespace kelto::x11
