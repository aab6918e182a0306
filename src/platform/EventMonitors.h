#pragma once

#include <QtGlobal>

#include <functional>

namespace kelto {

// Modifier flags in the application's device-independent bits. On X11: Super is command,
// Alt is option, the XF86 Fn key (where reported) is function.
namespace modifierflag {
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 function = 0x800000;
// The low bits carry device-dependent state (left or right key) and are cleared before use.
inline constexpr quint64 deviceDependentMask = 0xFFFF;
} // namespace modifierflag

// Key codes of the application's key-code space, which implementations map to.
namespace keycode {
inline constexpr int v = 9;
inline constexpr int space = 49;
inline constexpr int escape = 53;
inline constexpr int command = 55;
} // namespace keycode

struct KeyDownEvent {
    int keyCode = 0;
    quint64 modifierFlags = 0;
};

// Observing the keyboard (XInput2 raw events on the root window on X11).
// Global monitors see events meant for other applications and can only observe; local monitors
// see this application's events and may consume key-downs. Handlers run on the main thread.
// Handles are never 0; removing an unknown handle is harmless.
class EventMonitors {
public:
    using Handle = quint64;
    // Returns true to consume the event (it is not delivered to this application's windows).
    using LocalKeyDownHandler = std::function<bool(const KeyDownEvent& event)>;
    using KeyDownHandler = std::function<void(const KeyDownEvent& event)>;
    // Receives the event's full modifier flags after each change.
    using FlagsChangedHandler = std::function<void(quint64 modifierFlags)>;

    virtual ~EventMonitors() = default;
    virtual Handle addGlobalKeyDownMonitor(KeyDownHandler handler) = 0;
    virtual Handle addLocalKeyDownMonitor(LocalKeyDownHandler handler) = 0;
    virtual Handle addGlobalFlagsChangedMonitor(FlagsChangedHandler handler) = 0;
    // Local flag monitors always hand the event on.
    virtual Handle addLocalFlagsChangedMonitor(FlagsChangedHandler handler) = 0;
    virtual void removeMonitor(Handle monitor) = 0;
};

} // namespace kelto
