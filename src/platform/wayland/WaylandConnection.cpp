/*
 * Opens a Wayland connection, keeps a table of the globals the compositor offers, and feeds
 * incoming events to their handlers from Qt's event loop. open() connects and makes two round
 * trips, during which onGlobal fills byName_ and globals_ and binds a seat. Later the socket
 * notifier calls dispatchPending(), while roundtrip() blocks and runs handlers inside the calling
 * code. A failure to send, read or dispatch ends in markBroken(), after which flush(), roundtrip()
 * and dispatchPending() return at once.
 */
#include "platform/wayland/WaylandConnection.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include <poll.h>

namespace kelto::wayland {

namespace {

Q_LOGGING_CATEGORY(lcWayland, "org.kelto.Kelto.Wayland")

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString& displayName, QString* error)
{
    const QByteArray name = displayName.toLocal8Bit();
    wl_display* display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        if (error) {
            const QString shown = displayName.isEmpty()
                ? qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"))
                : displayName;
            *error = QStringLiteral("No Wayland compositor answers at %1 (%2).")
                         .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return nullptr;
    }
    // From here the unique_ptr owns the display: when a round trip fails, leaving open() runs the
    // destructor, which disconnects.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // The first round trip brings the globals, the second the answers to binding them.
    if (!connection->roundtrip() || !connection->roundtrip()) {
        if (error)
            *error = QStringLiteral("The Wayland compositor closed the connection while it was being set up.");
        return nullptr;
    }
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display)
{
    // Static because libwayland keeps the pointer to the listener, not a copy of it.
    static const wl_registry_listener listener = {&WaylandConnection::onGlobal, &WaylandConnection::onGlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    notifier_ = new QSocketNotifier(wl_display_get_fd(display_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WaylandConnection::dispatchPending);
}

WaylandConnection::~WaylandConnection()
{
    // The notifier goes first, as it watches the descriptor that disconnecting closes. Proxies
    // must be destroyed while their display still exists.
    delete notifier_;
    if (seat_)
        wl_seat_destroy(seat_);
    if (registry_)
        wl_registry_destroy(registry_);
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void WaylandConnection::onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                                 uint32_t version)
{
    auto* self = static_cast<WaylandConnection*>(data);
    const QString iface = QString::fromUtf8(interface);
    self->byName_[name] = Global{iface, version};
    uint32_t& highest = self->globals_[iface];
    // A new entry starts at 0, so the first version always wins. Two globals of one interface at
    // versions 3 and 5 give 5, in whichever order they come.
    highest = std::max(highest, version);
    if (!self->seat_ && iface == QLatin1String(wl_seat_interface.name)) {
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        self->seatName_ = name;
    }
}

void WaylandConnection::onGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* self = static_cast<WaylandConnection*>(data);
    const auto it = self->byName_.find(name);
    if (it == self->byName_.end())
        return;
    const QString iface = it->second.interface;
    self->byName_.erase(it);
    // Other globals may share the interface, so the maximum is worked out again from those left:
    // of versions 3 and 5, removing 5 leaves 3, and removing 3 as well drops the entry.
    uint32_t highest = 0;
    bool still = false;
    for (const auto& [n, global] : self->byName_) {
        if (global.interface == iface) {
            still = true;
            highest = std::max(highest, global.version);
        }
    }
    if (still)
        self->globals_[iface] = highest;
    else
        self->globals_.erase(iface);
    // Objects made on a seat that went away become inert; new ones need a seat that exists.
    if (self->seat_ && name == self->seatName_) {
        wl_seat_destroy(self->seat_);
        self->seat_ = nullptr;
        self->seatName_ = 0;
    }
}

std::optional<uint32_t> WaylandConnection::globalVersion(const QString& interface) const
{
    const auto it = globals_.find(interface);
    if (it == globals_.end())
        return std::nullopt;
    return it->second;
}

// Takes the matching global with the lowest name and caps by that global's own version, since
// asking for more than it offers is a protocol error. Offered 1 with a maximum of 2 binds 1. The
// caller must destroy the returned proxy before the connection goes.
void* WaylandConnection::bind(const wl_interface* interface, uint32_t maxVersion)
{
    const QString iface = QString::fromUtf8(interface->name);
    for (const auto& [name, global] : byName_) {
        if (global.interface == iface)
            return wl_registry_bind(registry_, name, interface, std::min(global.version, maxVersion));
    }
    return nullptr;
}

void WaylandConnection::flush()
{
    if (broken_)
        return;
    // A full socket buffer (EAGAIN) is sent with the next flush; anything else ends the connection.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN)
        markBroken();
}

bool WaylandConnection::roundtrip()
{
    if (broken_)
        return false;
    if (wl_display_roundtrip(display_) < 0) {
        markBroken();
        return false;
    }
    return true;
}

void WaylandConnection::dispatchPending()
{
    if (broken_)
        return;
    // Reading can be prepared only while the default queue is empty, so events already queued are
    // handled first. Once this succeeds, the read must be either carried out or cancelled on each
    // path below.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) {
            markBroken();
            return;
        }
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        markBroken();
        return;
    }
    // With no timeout this only asks whether data is there: a round trip may already have read
    // what woke the notifier. A hang-up also counts as ready, so that the read then reports the
    // error.
    pollfd readable = {wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&readable, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0) {
            markBroken();
            return;
        }
    } else {
        wl_display_cancel_read(display_);
    }
    // Reading only queues the events; their handlers run here.
    if (wl_display_dispatch_pending(display_) < 0)
        markBroken();
}

void WaylandConnection::markBroken()
{
    if (broken_)
        return;
    // Set before the signal goes out, so that broken() is emitted once. The notifier is switched
    // off because a closed socket stays readable and would keep waking the event loop.
    broken_ = true;
    notifier_->setEnabled(false);
    const int code = wl_display_get_error(display_);
    qCWarning(lcWayland) << "the Wayland connection ended:" << std::strerror(code ? code : EPIPE);
    emit broken();
}

} // namespace kelto::wayland
