#pragma once

#include "platform/HotKeyRegistrar.h"

#include "platform/x11/X11Types.h"

#include <map>
#include <set>

namespace kelto::x11 {

class X11Connection;

// Hot keys as passive key grabs on the root window. Each registration grabs its chord four
// times, alone and with Caps Lock, Num Lock or both held, so the locks do not disable it.
// Another client's grab of the same chord makes the server answer BadAccess, which is reported
// as the registration's status.
class X11HotKeyRegistrar final : public HotKeyRegistrar {
public:
    explicit X11HotKeyRegistrar(X11Connection& connection);
    ~X11HotKeyRegistrar() override;

    Result installEventHandler(PressHandler handler) override;
    void removeEventHandler(Handle handler) override;
    Result registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier) override;
    void unregisterHotKey(Handle hotKey) override;

private:
    struct Grab {
        XKeyCode keyCode = 0;
        unsigned int modifiers = 0;
        HotKeyIdentifier identifier;
    };
    void grab(const Grab& grab, bool on);
    void onEvent(XEventData& event);

    X11Connection& connection_;
    int eventHandle_ = 0;
    Handle nextHandle_ = 1;
    std::map<Handle, PressHandler> handlers_;
    std::map<Handle, Grab> grabs_;
    std::set<XKeyCode> keysDown_;
};

} // namespace kelto::x11
