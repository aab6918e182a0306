#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace kelto {

// The identifier a hot key was registered with; delivered back when it is pressed.
struct HotKeyIdentifier {
    quint32 signature = 0;
    quint32 id = 0;
};

// System-wide hot keys (XGrabKey on the root window on X11). Two steps, as the platform has
// them: an event handler for hot-key presses, then one registration per key. Status 0 is
// success; any other value is the platform's error code (the X error code on X11, e.g. 10 for
// BadAccess when another client holds the combination).
class HotKeyRegistrar {
public:
    // Called on the main thread for each press; the identifier is absent when it could not be read.
    using PressHandler = std::function<void(std::optional<HotKeyIdentifier> identifier)>;
    using Handle = quint64;

    // The status of a registrar that has no hot keys in this session; its reason says why.
    static constexpr int kUnavailableStatus = -1;
    struct Result {
        int status = 0;
        Handle handle = 0; // valid when status is 0
        QString reason;    // when the service is unavailable: why, for people
    };

    virtual ~HotKeyRegistrar() = default;
    virtual Result installEventHandler(PressHandler handler) = 0;
    virtual void removeEventHandler(Handle handler) = 0;
    // `keyCode` and `modifierMask` use the application's key codes (49 = space) and hot-key
    // modifier mask (256 command, 512 shift, 2048 option, 4096 control).
    virtual Result registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier) = 0;
    virtual void unregisterHotKey(Handle hotKey) = 0;
};

} // namespace kelto
