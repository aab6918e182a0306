/*
 * Turns raw key events from the shared connection into flag-change and key-down deliveries. The
 * constructor selects the events and adds a handler; onEvent reduces each event to a key code and
 * a direction, and onKey decides what to report. The paste code's skip counts are used up first,
 * so they have to be registered before the synthetic events are dispatched.
 */
#include "platform/x11/X11EventMonitors.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace kelto::x11 {

X11EventMonitors::X11EventMonitors(X11Connection& connection, std::function<bool()> isApplicationActive)
    : connection_(connection), isApplicationActive_(std::move(isApplicationActive))
{
    // Without XInput 2.2 no handler is added: eventHandle_ stays 0 and isAvailable() answers
    // false.
    if (connection_.xinputOpcode() == 0)
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask;
    // Master devices only: selecting the slave devices as well would report one keystroke twice.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    selected_ = connection_.withErrorsTrapped(
                    [&] { XISelectEvents(connection_.display(), connection_.root(), &mask, 1); }) == 0;
    eventHandle_ = connection_.addEventHandler([this](XEvent& event) { onEvent(event); });
}

X11EventMonitors::~X11EventMonitors()
{
    if (eventHandle_)
        connection_.removeEventHandler(eventHandle_);
}

void X11EventMonitors::onEvent(XEvent& event)
{
    if (event.type != GenericEvent || event.xcookie.extension != connection_.xinputOpcode() || !event.xcookie.data)
        return;
    if (event.xcookie.evtype != XI_RawKeyPress && event.xcookie.evtype != XI_RawKeyRelease)
        return;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    onKey(unsigned(raw->detail), event.xcookie.evtype == XI_RawKeyPress);
}

void X11EventMonitors::ignoreNextKeystroke(const std::vector<unsigned int>& keycodes)
{
    // Adds to what ignoreNextKeyEvents counts: a key struck for a paste gets 2 + 1 = 3, for its
    // release, press and release.
    for (unsigned int keycode : keycodes)
        ignoredEvents_[keycode] += 2;
}

void X11EventMonitors::ignoreNextKeyEvents(const std::vector<unsigned int>& keycodes)
{
    for (unsigned int keycode : keycodes)
        ++ignoredEvents_[keycode];
}

void X11EventMonitors::onKey(unsigned int keycode, bool press)
{
    // Skipped events return before the modifier map is touched, so a Super key let go and pressed
    // again around a paste keeps its flag.
    if (const auto ignored = ignoredEvents_.find(keycode); ignored != ignoredEvents_.end()) {
        if (--ignored->second <= 0)
            ignoredEvents_.erase(ignored);
        return;
    }
    const KeySym keysym = XkbKeycodeToKeysym(connection_.display(), KeyCode(keycode), 0, 0);
    const bool local = isApplicationActive_ && isApplicationActive_();
    if (const quint64 flag = X11Keyboard::modifierFlagOf(keysym)) {
        // A release without its press (some tools send releases twice) changes nothing.
        if (press)
            modifierKeysDown_[keycode] = flag;
        else
            modifierKeysDown_.erase(keycode);
        // Recomputed from the keys still down: with both Shift keys held, letting one go leaves
        // the flag set and nothing is delivered.
        quint64 flags = 0;
        for (const auto& [code, f] : modifierKeysDown_)
            flags |= f;
        if (flags == flags_)
            return;
        flags_ = flags;
        deliverFlagsChanged(local, flags);
        return;
    }

    if (!press)
        return;
    // Held keys repeat their key-downs, as they do for the focused window.
    const KeyDownEvent keyDown{X11Keyboard::appKeyCodeOf(keysym).value_or(int(0x10000 | keysym)), flags_};
    // The A key, keysym 0x61, has no application key code and arrives as 0x10061.
    deliverKeyDown(local, keyDown);
}

} // namespace kelto::x11
