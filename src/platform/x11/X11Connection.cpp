#include "platform/x11/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

namespace kelto::x11 {

namespace {

Q_LOGGING_CATEGORY(lcX11, "org.kelto.Kelto.X11")

// Errors of a trapped request land here; others are logged and ignored (Xlib's default handler
// would end the process for an error as harmless as a window that closed under us).
// Process-wide: Xlib has one error handler per process.
Display* g_trapDisplay = nullptr;
int g_trappedError = 0;

int onXError(Display* display, XErrorEvent* error)
{
    if (display == g_trapDisplay) {
        if (g_trappedError == 0)
            g_trappedError = error->error_code;
        return 0;
    }
    qCDebug(lcX11) << "X error" << int(error->error_code) << "request" << int(error->request_code);
    return 0;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display)
        return nullptr;
    XSetErrorHandler(onXError);
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display), root_(DefaultRootWindow(display))
{
    int event = 0, error = 0, opcode = 0;
    if (XQueryExtension(display_, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 2;
        if (XIQueryVersion(display_, &major, &minor) == Success)
            xinputOpcode_ = opcode;
    }
    // Holding a key repeats presses without releases in between, so a held chord is one press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);

    auto* notifier = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11Connection::dispatchPending);
    // Xlib may read events into its queue during any round trip: drain it before sleeping.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &X11Connection::dispatchPending);
}

X11Connection::~X11Connection()
{
    if (g_trapDisplay == display_)
        g_trapDisplay = nullptr;
    XCloseDisplay(display_);
}

Atom X11Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

int X11Connection::addEventHandler(EventHandler handler)
{
    const int handle = nextHandle_++;
    handlers_.emplace(handle, std::move(handler));
    return handle;
}

void X11Connection::removeEventHandler(int handle) { handlers_.erase(handle); }

int X11Connection::withErrorsTrapped(const std::function<void()>& requests)
{
    XSync(display_, False);
    g_trapDisplay = display_;
    g_trappedError = 0;
    requests();
    // Errors arrive asynchronously: only a round trip makes sure they have been seen.
    XSync(display_, False);
    const int error = g_trappedError;
    g_trapDisplay = nullptr;
    g_trappedError = 0;
    return error;
}

std::vector<unsigned long> X11Connection::cardinalProperty(Window window, Atom property, Atom type)
{
    std::vector<unsigned long> values;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int error = withErrorsTrapped([&] {
        XGetWindowProperty(display_, window, property, 0, 1024, False, type, &actualType, &actualFormat, &count,
                           &remaining, &data);
    });
    if (error == 0 && data && actualType == type && actualFormat == 32) {
        // Format-32 data comes as longs, whatever the platform's long size.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

std::pair<QString, QString> X11Connection::wmClass(Window window)
{
    XClassHint hint = {nullptr, nullptr};
    Status ok = 0;
    withErrorsTrapped([&] { ok = XGetClassHint(display_, window, &hint); });
    std::pair<QString, QString> result;
    if (ok) {
        result = {QString::fromLocal8Bit(hint.res_name ? hint.res_name : ""),
                  QString::fromLocal8Bit(hint.res_class ? hint.res_class : "")};
    }
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return result;
}

bool X11Connection::windowExists(Window window)
{
    if (window == None)
        return false;
    XWindowAttributes attributes;
    Status ok = 0;
    const int error = withErrorsTrapped([&] { ok = XGetWindowAttributes(display_, window, &attributes); });
    return error == 0 && ok;
}

void X11Connection::dispatchPending()
{
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const bool cookie = event.type == GenericEvent && event.xcookie.extension == xinputOpcode_ &&
            XGetEventData(display_, &event.xcookie);
        // A copy: a handler may add or remove handlers.
        const auto handlers = handlers_;
        for (const auto& [handle, handler] : handlers) {
            if (handlers_.count(handle))
                handler(event);
        }
        if (cookie)
            XFreeEventData(display_, &event.xcookie);
    }
}

} // namespace kelto::x11
