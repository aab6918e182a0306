#pragma once

#include "platform/EventMonitorSet.h"

#include "platform/x11/X11Types.h"

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace kelto::x11 {

class X11Connection;

// Keyboard monitoring with XInput2 raw key events on the root window: every key press and
// release of the desktop, whichever window has the focus. The modifier flags are kept from the
// modifier keys seen going down and up. Global monitors hear events while another application
// is active, local ones while this one is; raw events cannot be withheld from the focused
// window, so a local monitor's "consume" answer has no effect here.
class X11EventMonitors final : public EventMonitorSet {
public:
    // `isApplicationActive` tells whether one of this process's windows has the focus.
    X11EventMonitors(X11Connection& connection, std::function<bool()> isApplicationActive);
    ~X11EventMonitors() override;

    bool isAvailable() const { return selected_; }

    quint64 modifierFlags() const { return flags_; }

    // The next press and release of each key are this process's own synthetic keystroke (the
    // paste shortcut): they are not reported, so a paste never looks like the user tapping or
    // holding Control or Shift.
    void ignoreNextKeystroke(const std::vector<unsigned int>& keycodes);
    // The next single event (press or release) of each key is this process's own.
    void ignoreNextKeyEvents(const std::vector<unsigned int>& keycodes);

private:
    void onEvent(XEventData& event);
    void onKey(unsigned int keycode, bool press);

    X11Connection& connection_;
    std::function<bool()> isApplicationActive_;
    int eventHandle_ = 0;
    bool selected_ = false;
    std::map<unsigned int, quint64> modifierKeysDown_; // keycode -> its flag
    std::map<unsigned int, int> ignoredEvents_;        // keycode -> presses and releases to skip
    quint64 flags_ = 0;
};

} // namespace kelto::x11
