#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;
class QSocketNotifier;

namespace kelto::wayland {

// Kelto's own connection to the Wayland compositor, for the protocols Qt does not offer (and Qt
// itself may be on Xwayland). Its events are read and dispatched on the main thread from Qt's
// event loop. Every object made on it lives on its default queue, so a round trip also delivers
// their events.
class WaylandConnection : public QObject {
    Q_OBJECT
public:
    // Null when no compositor answers; `error` then says why. An empty name: $WAYLAND_DISPLAY
    // (a name in $XDG_RUNTIME_DIR, or an absolute path).
    static std::unique_ptr<WaylandConnection> open(const QString& displayName = {}, QString* error = nullptr);
    ~WaylandConnection() override;

    wl_display* display() const { return display_; }
    // The first seat the compositor announced; null when it has none.
    wl_seat* seat() const { return seat_; }

    // The globals the compositor offers now: interface name → highest version.
    const std::map<QString, uint32_t>& globals() const { return globals_; }
    std::optional<uint32_t> globalVersion(const QString& interface) const;
    // Binds the global of `interface` at the lower of the offered version and `maxVersion`; null
    // when the compositor does not offer it.
    void* bind(const wl_interface* interface, uint32_t maxVersion);

    // Sends the requests made so far.
    void flush();
    // Sends the requests made so far and waits until the compositor has handled them, dispatching
    // every event that arrives meanwhile. False once the connection is broken.
    bool roundtrip();
    // Reads and dispatches what the compositor has sent.
    void dispatchPending();
    // The compositor went away or ended the connection for a protocol error.
    bool isBroken() const { return broken_; }

signals:
    void broken();

private:
    explicit WaylandConnection(wl_display* display);
    void markBroken();

    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    uint32_t seatName_ = 0;
    struct Global {
        QString interface;
        uint32_t version = 0;
    };
    std::map<uint32_t, Global> byName_;
    std::map<QString, uint32_t> globals_;
    QSocketNotifier* notifier_ = nullptr;
    bool broken_ = false;
};

} // namespace kelto::wayland
