/*
 * Tracks the desktop's active window through a property on the root window and presents that
 * window as a running application. X11Workspace selects property events on the root, and when the
 * property names a different window it wraps that window in an X11RunningApplication and passes it
 * to the registered observers. Bringing a window forward goes the other way, as a client message
 * sent to the root. Windows belong to other processes and can vanish at any time, so queries on
 * them must cope with a missing window.
 */
#include "platform/x11/X11Workspace.h"

#include "platform/ApplicationNames.h"
#include "platform/x11/X11Connection.h"

#include <QCoreApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace kelto::x11 {

// Process id, class and instance are read once here and kept, so they can still be asked for after
// the window has gone. Window type, frame and existence are queried afresh at each call.
X11RunningApplication::X11RunningApplication(X11Connection& connection, Window window)
    : connection_(connection), window_(window)
{
    // A window without the property, or with a value of 0, leaves pid_ empty, and isTerminated()
    // then relies on the window alone.
    const auto pid = connection_.cardinalProperty(window, connection_.atom("_NET_WM_PID"), XA_CARDINAL);
    if (!pid.empty() && pid.front() > 0)
        pid_ = qint64(pid.front());
    const auto [instance, windowClass] = connection_.wmClass(window);
    instanceName_ = instance;
    if (!windowClass.isEmpty())
        bundleIdentifier_ = windowClass;
}

bool X11RunningApplication::isTerminated() const
{
    // Signal 0 delivers nothing and only tests whether the process exists. Just ESRCH counts as
    // gone: EPERM means the process is there but belongs to another user, so the window check
    // below decides.
    if (pid_ && ::kill(pid_t(*pid_), 0) != 0 && errno == ESRCH)
        return true;
    return !connection_.windowExists(window_);
}

std::optional<QString> X11RunningApplication::localizedName() const
{
    return applicationDisplayName({bundleIdentifier_.value_or(QString()), instanceName_});
}

ActivationPolicy X11RunningApplication::activationPolicy() const
{
    const auto types = connection_.cardinalProperty(window_, connection_.atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    const Atom normal = connection_.atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const Atom dialog = connection_.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    const Atom dock = connection_.atom("_NET_WM_WINDOW_TYPE_DOCK");
    const Atom desktop = connection_.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    // The first type the window manager knows wins; a window without one is normal.
    bool isNormal = types.empty();
    // With the types utility then normal, the first matches nothing and the second ends the loop
    // as normal. With utility alone isNormal stays false and the result is accessory.
    for (unsigned long type : types) {
        if (type == dock || type == desktop)
            return ActivationPolicy::prohibited;
        if (type == normal || type == dialog) {
            isNormal = true;
            break;
        }
    }
    if (!isNormal)
        return ActivationPolicy::accessory;
    const Atom skipTaskbar = connection_.atom("_NET_WM_STATE_SKIP_TASKBAR");
    for (unsigned long state : connection_.cardinalProperty(window_, connection_.atom("_NET_WM_STATE"), XA_ATOM)) {
        if (state == skipTaskbar)
            return ActivationPolicy::accessory;
    }
    return ActivationPolicy::regular;
}

std::optional<QRect> X11RunningApplication::windowFrame() const
{
    XWindowAttributes attributes{};
    Status ok = 0;
    Bool translated = False;
    int x = 0;
    int y = 0;
    Window child = None;
    // The window may be destroyed between the calls, and Xlib's default handler ends the process
    // on a BadWindow error, so errors are trapped here.
    const int error = connection_.withErrorsTrapped([&] {
        ok = XGetWindowAttributes(connection_.display(), window_, &attributes);
        // The window's own origin (0, 0) is translated to the root because the x and y in its
        // attributes are relative to its parent, which is often a window manager's frame.
        translated = XTranslateCoordinates(connection_.display(), window_, connection_.root(), 0, 0, &x, &y, &child);
    });
    if (error != 0 || !ok || !translated || attributes.map_state != IsViewable)
        return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height);
}

X11Workspace::X11Workspace(X11Connection& connection)
    : connection_(connection), activeWindowAtom_(connection.atom("_NET_ACTIVE_WINDOW"))
{
    XWindowAttributes attributes;
    long mask = PropertyChangeMask;
    // XSelectInput replaces this client's whole event mask for the window, so the bits already
    // selected on the root are merged in; otherwise other users of the connection would lose their
    // events.
    if (XGetWindowAttributes(connection_.display(), connection_.root(), &attributes))
        mask |= attributes.your_event_mask;
    XSelectInput(connection_.display(), connection_.root(), mask);
    XFlush(connection_.display());
    // Read after the events are selected, so a change that happens in between still arrives as a
    // notification.
    lastActive_ = activeWindow();
    eventHandle_ = connection_.addEventHandler([this](XEvent& event) { onEvent(event); });
}

X11Workspace::~X11Workspace() { connection_.removeEventHandler(eventHandle_); }

Window X11Workspace::activeWindow() const
{
    const auto value = connection_.cardinalProperty(connection_.root(), activeWindowAtom_, XA_WINDOW);
    return value.empty() ? None : Window(value.front());
}

RunningApplicationRef X11Workspace::frontmostApplication() const
{
    const Window window = activeWindow();
    // The root property can still name a window that has just been closed.
    if (window == None || !connection_.windowExists(window))
        return nullptr;
    return std::make_shared<X11RunningApplication>(connection_, window);
}

WorkspaceObservation X11Workspace::observeActivations(ActivationHandler handler)
{
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(handler));
    // The callable captures this, so it must not run once the workspace is destroyed.
    return WorkspaceObservation([this, id] { observers_.erase(id); });
}

void X11Workspace::onEvent(XEvent& event)
{
    if (event.type != PropertyNotify || event.xproperty.window != connection_.root() ||
        event.xproperty.atom != activeWindowAtom_)
        return;
    const Window window = activeWindow();
    // The property can be rewritten with the same window, which is not an activation.
    if (window == lastActive_)
        return;
    // Stored even when no window is active: going from window A to none and back to A reports A
    // again, because none was remembered in between.
    lastActive_ = window;
    if (window == None || observers_.empty())
        return;
    const RunningApplicationRef app = std::make_shared<X11RunningApplication>(connection_, window);
    // Handlers may add or remove observers while this runs, so the loop walks a copy; the lookup
    // in the live map skips an observer that an earlier handler removed.
    const auto observers = observers_;
    for (const auto& [id, handler] : observers) {
        if (observers_.count(id))
            handler(app);
    }
}

void X11Workspace::activate(const RunningApplication& app)
{
    const auto* x11 = dynamic_cast<const X11RunningApplication*>(&app);
    if (!x11)
        return;
    XEvent message = {};
    message.xclient.type = ClientMessage;
    message.xclient.window = x11->window();
    message.xclient.message_type = activeWindowAtom_;
    message.xclient.format = 32;
    // Source 2 (a pager): the user asked for it, so focus-stealing prevention must not refuse.
    message.xclient.data.l[0] = 2;
    message.xclient.data.l[1] = CurrentTime;
    // EWMH has the third value carry the requestor's active window; here it is the window active
    // at this moment.
    message.xclient.data.l[2] = long(activeWindow());
    connection_.withErrorsTrapped([&] {
        XSendEvent(connection_.display(), connection_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
    });
}

qint64 X11Workspace::currentProcessIdentifier() const { return qint64(::getpid()); }

std::optional<QString> X11Workspace::currentBundleIdentifier() const
{
    // Qt's windows carry the application name as the class part of WM_CLASS.
    const QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

} // namespace kelto::x11
