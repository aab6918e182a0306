/*
 * Keeps a live list of the compositor's windows and tells observers when one becomes activated.
 * The manager's events add one WaylandToplevel per handle; that handle's events, routed through
 * ToplevelEvents, gather changes in pending_ until `done` passes them to commit(), the one place
 * that sets active_ and calls observers. Callers share ownership of the toplevels with the list,
 * so closing a window, or destroying the list, marks the object closed and clears its handle and
 * owner pointers. The state moves only while the connection's events are being dispatched.
 */
#include "platform/wayland/WaylandForeignToplevels.h"

#include "platform/ApplicationNames.h"
#include "platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QCoreApplication>

#include <wayland-client.h>

#include <algorithm>

#include <unistd.h>

namespace kelto::wayland {

std::optional<QString> WaylandToplevel::bundleIdentifier() const
{
    // The app id is empty until a commit has brought one; callers then get no value instead of an
    // empty identifier.
    if (appId_.isEmpty())
        return std::nullopt;
    return appId_;
}

std::optional<QString> WaylandToplevel::localizedName() const { return applicationDisplayName({appId_}); }

// The handle's events, with access to both sides.
struct ToplevelEvents {
    // `data` is the raw pointer that onToplevel gave to add_listener. It stays valid because the
    // list holds the object until its handle is destroyed.
    static WaylandToplevel& of(void* data) { return *static_cast<WaylandToplevel*>(data); }

    static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title)
    {
        // Copies the text, which libwayland lends only for the duration of the callback.
        of(data).pending_.title = QString::fromUtf8(title);
    }
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId)
    {
        of(data).pending_.appId = QString::fromUtf8(appId);
    }
    // Ignored events still need a function: libwayland aborts when an event arrives for a null
    // listener entry.
    static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states)
    {
        // Each event carries the full set of states, so a set without the activated entry, or an
        // empty one, means the window is not activated. The array's size is in bytes: 8 bytes hold
        // two states.
        bool activated = false;
        const auto* begin = static_cast<const uint32_t*>(states->data);
        const auto* end = begin + states->size / sizeof(uint32_t);
        for (const uint32_t* s = begin; s != end; ++s) {
            if (*s == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                activated = true;
        }
        of(data).pending_.activated = activated;
    }
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        WaylandToplevel& toplevel = of(data);
        if (toplevel.owner_)
            toplevel.owner_->commit(toplevel);
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1*)
    {
        // The call below can drop the last reference to the toplevel, so nothing may touch it
        // afterwards.
        WaylandToplevel& toplevel = of(data);
        if (toplevel.owner_)
            toplevel.owner_->closed(toplevel);
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    // The entries must follow the order of the protocol's events, because libwayland picks them by
    // position. `parent` exists from version 3 on, the version bound below.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener listener = {
        &title, &appId, &outputEnter, &outputLeave, &state, &done, &closed, &parent,
    };
};

std::unique_ptr<WaylandForeignToplevels> WaylandForeignToplevels::create(WaylandConnection& connection, QString* error)
{
    if (!connection.globalVersion(QString::fromLatin1(zwlr_foreign_toplevel_manager_v1_interface.name))) {
        if (error)
            *error = QStringLiteral("The compositor does not list its windows (zwlr_foreign_toplevel_manager_v1).");
        return nullptr;
    }
    // The constructor attaches the manager's listener before anything is dispatched, so onToplevel
    // is in place when the round trip delivers the first handles.
    std::unique_ptr<WaylandForeignToplevels> toplevels(new WaylandForeignToplevels(connection));
    // The windows open now, with their state, arrive in answer to binding.
    if (!connection.roundtrip()) {
        if (error)
            *error = QStringLiteral("The compositor closed the connection while listing its windows.");
        return nullptr;
    }
    return toplevels;
}

WaylandForeignToplevels::WaylandForeignToplevels(WaylandConnection& connection) : connection_(connection)
{
    // Static because libwayland keeps the pointer to the listener and does not copy the table.
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {&onToplevel, &onFinished};
    manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection_.bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
}

WaylandForeignToplevels::~WaylandForeignToplevels()
{
    // Callers may still hold these objects, so each is cut off from this list and its handle
    // before both go away; it then reports itself terminated.
    for (const auto& toplevel : toplevels_) {
        toplevel->owner_ = nullptr;
        toplevel->closed_ = true;
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle_);
        toplevel->handle_ = nullptr;
    }
    // Null once onFinished has destroyed the manager.
    if (manager_) {
        zwlr_foreign_toplevel_manager_v1_stop(manager_);
        zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    }
    connection_.flush();
}

void WaylandForeignToplevels::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                         zwlr_foreign_toplevel_handle_v1* handle)
{
    auto* self = static_cast<WaylandForeignToplevels*>(data);
    auto toplevel = std::make_shared<WaylandToplevel>();
    toplevel->handle_ = handle;
    toplevel->owner_ = self;
    // The listener has to be attached within this callback: the handle's first events follow at
    // once, and libwayland drops events for a proxy without a listener.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &ToplevelEvents::listener, toplevel.get());
    self->toplevels_.push_back(std::move(toplevel));
}

void WaylandForeignToplevels::onFinished(void* data, zwlr_foreign_toplevel_manager_v1*)
{
    // The compositor stopped the list (it is going away); the handles it sent end on their own.
    auto* self = static_cast<WaylandForeignToplevels*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(self->manager_);
    // Keeps the destructor from stopping and destroying the manager a second time.
    self->manager_ = nullptr;
}

void WaylandForeignToplevels::commit(WaylandToplevel& toplevel)
{
    // Observers hear of the step from inactive to activated only: a new title on the activated
    // window commits again but calls nobody. pending_ is copied and not cleared, so values the
    // compositor does not send again survive.
    const bool wasActivated = toplevel.activated_;
    toplevel.appId_ = toplevel.pending_.appId;
    toplevel.title_ = toplevel.pending_.title;
    toplevel.activated_ = toplevel.pending_.activated;
    // The event supplies a plain reference, while active_ and the handlers need shared ownership,
    // which is looked up in the list.
    std::shared_ptr<WaylandToplevel> ref;
    for (const auto& t : toplevels_) {
        if (t.get() == &toplevel)
            ref = t;
    }
    if (!ref)
        return;
    // The order of two commits does not matter when focus moves from A to B. If A's comes first,
    // active_ is empty until B's; if B's comes first, active_ is already B and A's commit leaves
    // it alone.
    if (toplevel.activated_ && !wasActivated) {
        active_ = ref;
        // A handler may add or remove observers: go over a copy.
        const auto observers = observers_;
        // The lookup skips an observer that an earlier handler in this loop removed. One added
        // meanwhile is first called at the next activation.
        for (const auto& [id, handler] : observers) {
            if (observers_.count(id))
                handler(ref);
        }
    } else if (!toplevel.activated_ && active_ == ref) {
        active_.reset();
    }
}

void WaylandForeignToplevels::closed(WaylandToplevel& toplevel)
{
    toplevel.closed_ = true;
    toplevel.activated_ = false;
    toplevel.owner_ = nullptr;
    zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle_);
    toplevel.handle_ = nullptr;
    // The list still holds a reference here, so dropping active_ cannot free the toplevel; the
    // erase below can, which is why it comes last.
    if (active_.get() == &toplevel)
        active_.reset();
    // Handles given out keep the object alive after it leaves the list.
    toplevels_.erase(
        std::remove_if(toplevels_.begin(), toplevels_.end(), [&](const auto& t) { return t.get() == &toplevel; }),
        toplevels_.end());
}

RunningApplicationRef WaylandForeignToplevels::frontmostApplication() const { return active_; }

WorkspaceObservation WaylandForeignToplevels::observeActivations(ActivationHandler handler)
{
    // Ids count up and are not reused, so ending an old observation cannot remove a newer
    // observer.
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(handler));
    return WorkspaceObservation([this, id] { observers_.erase(id); });
}

void WaylandForeignToplevels::activate(const RunningApplication& app)
{
    // Another kind of RunningApplication has no handle to activate and is ignored, as is a closed
    // window. active_ is left alone here: it changes when the compositor reports the new state.
    const auto* toplevel = dynamic_cast<const WaylandToplevel*>(&app);
    if (!toplevel || toplevel->closed_ || !toplevel->handle_ || !connection_.seat())
        return;
    zwlr_foreign_toplevel_handle_v1_activate(toplevel->handle_, connection_.seat());
    connection_.flush();
}

qint64 WaylandForeignToplevels::currentProcessIdentifier() const { return qint64(::getpid()); }

std::optional<QString> WaylandForeignToplevels::currentBundleIdentifier() const
{
    // Kelto's windows run on Xwayland, where the compositor reports the WM_CLASS class, which Qt
    // sets to the application name.
    const QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

// Returns a copy of the list, so a caller can go through it while windows open and close.
std::vector<std::shared_ptr<WaylandToplevel>> WaylandForeignToplevels::toplevels() const { return toplevels_; }

QString WaylandForeignToplevels::activatedAppId() const { return active_ ? active_->appId() : QString(); }

} // namespace kelto::wayland
