#pragma once

#include "platform/HotKeyRegistrar.h"

#include <QMetaObject>

#include <map>

namespace kelto::evdev {

class EvdevKeyReader;

// Hot keys matched against the keys the reader reads: a registered combination fires when its
// key goes down while exactly its modifiers are held (Caps Lock and Num Lock do not count). A
// held key fires once, not with every repeat. Reading devices reserves nothing, so another
// program's shortcut on the same combination is no error here: both fire.
class EvdevHotKeyRegistrar final : public HotKeyRegistrar {
public:
    explicit EvdevHotKeyRegistrar(EvdevKeyReader& reader);
    ~EvdevHotKeyRegistrar() override;

    // Unavailable, with the reason, when the reader has no keyboard it may read.
    Result installEventHandler(PressHandler handler) override;
    void removeEventHandler(Handle handler) override;
    Result registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier) override;
    void unregisterHotKey(Handle hotKey) override;

private:
    struct HotKey {
        int linuxKey = 0;
        quint64 flags = 0;
        HotKeyIdentifier identifier;
    };
    void onKey(int linuxKey, quint64 flags);

    EvdevKeyReader& reader_;
    QMetaObject::Connection keyConnection_;
    Handle nextHandle_ = 1;
    std::map<Handle, PressHandler> handlers_;
    std::map<Handle, HotKey> hotKeys_;
};

} // namespace kelto::evdev
