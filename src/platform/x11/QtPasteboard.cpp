#include "platform/x11/QtPasteboard.h"

#include "platform/x11/X11Connection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace kelto::x11 {

namespace {

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// Moves Qt's X clock forward to `time` (it never goes back). The xcb platform offers this as a
// screen function of its native interface.
void setQtServerTime(unsigned long time)
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    using SetAppTime = void (*)(QScreen*, xcb_timestamp_t);
    // Handed out under a generic function type; void (*)() converts to and from any.
    const auto function = reinterpret_cast<QFunctionPointer>(native->nativeResourceFunctionForScreen("setapptime"));
    if (function)
        reinterpret_cast<SetAppTime>(function)(screen, xcb_timestamp_t(time));
}

} // namespace

QtPasteboard::QtPasteboard(X11Connection* x11) : x11_(x11) {}

QtPasteboard::~QtPasteboard()
{
    if (x11_ && clockWindow_)
        XDestroyWindow(x11_->display(), clockWindow_);
}

void QtPasteboard::refreshQtServerTime()
{
    if (!x11_ || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    Display* display = x11_->display();
    if (!clockWindow_) {
        XSetWindowAttributes attributes = {};
        attributes.event_mask = PropertyChangeMask;
        attributes.override_redirect = True;
        clockWindow_ = XCreateWindow(display, x11_->root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                     CWEventMask | CWOverrideRedirect, &attributes);
    }
    // A zero-length append changes nothing but makes the server send a PropertyNotify stamped
    // with its current time. The server sends it before it answers the round trip, so it is in
    // the connection's queue afterwards; other events stay queued for the connection's handlers.
    const Atom atom = x11_->atom("_KELTO_CLOCK");
    XChangeProperty(display, clockWindow_, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(display, False);
    XEvent event;
    Time time = CurrentTime;
    while (XCheckTypedWindowEvent(display, clockWindow_, PropertyNotify, &event)) {
        if (event.xproperty.atom == atom)
            time = event.xproperty.time;
    }
    if (time != CurrentTime)
        setQtServerTime(time);
}

std::optional<QList<PasteboardItem>> QtPasteboard::items() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return std::nullopt;
    PasteboardItem item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull())
            item.insert(format, bytes);
    }
    if (item.isEmpty())
        return QList<PasteboardItem>{};
    return QList<PasteboardItem>{item};
}

std::optional<QString> QtPasteboard::string() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtPasteboard::clearContents()
{
    written_.clear();
    refreshQtServerTime();
    if (QClipboard* board = clipboard())
        board->clear(QClipboard::Clipboard);
}

void QtPasteboard::setString(const QString& text)
{
    written_.clear();
    refreshQtServerTime();
    if (QClipboard* board = clipboard())
        board->setText(text, QClipboard::Clipboard);
}

void QtPasteboard::writeItem(const PasteboardItem& item)
{
    for (auto it = item.cbegin(); it != item.cend(); ++it) {
        if (!written_.contains(it.key()))
            written_.insert(it.key(), it.value());
    }
    QClipboard* board = clipboard();
    if (!board)
        return;
    refreshQtServerTime();
    auto* data = new QMimeData;
    for (auto it = written_.cbegin(); it != written_.cend(); ++it)
        data->setData(it.key(), it.value());
    // Qt offers other X clients plain text (UTF8_STRING) from "text/plain" only.
    if (!written_.contains(QStringLiteral("text/plain")) && written_.contains(kPlainTextPasteboardType))
        data->setData(QStringLiteral("text/plain"), written_.value(kPlainTextPasteboardType));
    board->setMimeData(data, QClipboard::Clipboard);
}

} // namespace kelto::x11
