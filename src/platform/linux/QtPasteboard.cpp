/*
 * Reads and writes the clipboard through Qt, gathering the formats of successive writeItem calls
 * in written_ so that each call publishes the whole set again. Before each change it makes Qt
 * learn the X server's current time, because the server ignores a selection claim stamped earlier
 * than the current owner's. Reads go straight to Qt's clipboard and do not consult written_.
 */
#include "platform/linux/QtPasteboard.h"

#include "platform/linux/X11Connection.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QWindow>

#include <xcb/xcb.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace kelto::linux_platform {

namespace {

// Null without a QGuiApplication, for instance under a plain QCoreApplication, where Qt has no
// clipboard; callers check for it.
QClipboard* clipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

// Notices when Qt has received the property change that carries the server's time.
class PropertyChangeWatch final : public QAbstractNativeEventFilter {
public:
    PropertyChangeWatch(unsigned long window, unsigned long atom) : window_(window), atom_(atom) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
            if (notify->window == window_ && notify->atom == atom_)
                seen = true;
        }
        // Never consumes the event: Qt must still handle it, since that handling is what updates
        // its time.
        return false;
    }
    bool seen = false;

private:
    unsigned long window_;
    unsigned long atom_;
};

} // namespace

QtPasteboard::QtPasteboard(X11Connection* x11) : x11_(x11) {}

QtPasteboard::~QtPasteboard() = default;

void QtPasteboard::refreshQtServerTime()
{
    if (!x11_ || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // The window is created but not shown; it exists only to have a native id that can receive the
    // property event, and is kept for later calls.
    if (!clockWindow_) {
        clockWindow_ = std::make_unique<QWindow>();
        clockWindow_->create();
    }
    // A zero-length append changes nothing but makes the server send a PropertyNotify stamped
    // with its current time to the window, whose handling sets Qt's time.
    const unsigned long window = clockWindow_->winId();
    const Atom atom = x11_->atom("_KELTO_CLOCK");
    PropertyChangeWatch watch(window, atom);
    QCoreApplication::instance()->installNativeEventFilter(&watch);
    x11_->withErrorsTrapped([&] {
        XChangeProperty(x11_->display(), window, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    });
    // Gives up after 250 ms, so a server that does not answer delays a write but cannot hang it.
    // Events other than user input are handled while waiting, so other code may run before this
    // returns.
    QDeadlineTimer deadline(250);
    while (!watch.seen && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    // The watch lives on the stack, so it must be removed before this method returns.
    QCoreApplication::instance()->removeNativeEventFilter(&watch);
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
        // Null bytes mean the format gave no data and it is left out; an empty but non-null value
        // is kept.
        if (!bytes.isNull())
            item.insert(format, bytes);
    }
    // An empty list says the clipboard was reached but held nothing readable, while nullopt above
    // says there was no clipboard data to look at.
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
    // The text is not recorded in written_, so a later writeItem starts a new set of formats
    // instead of adding to it.
    written_.clear();
    refreshQtServerTime();
    if (QClipboard* board = clipboard())
        board->setText(text, QClipboard::Clipboard);
}

void QtPasteboard::writeItem(const PasteboardItem& item)
{
    // The first value of a format wins: after writing text/plain "a", an item with text/plain "b"
    // and text/html adds only the text/html.
    for (auto it = item.cbegin(); it != item.cend(); ++it) {
        if (!written_.contains(it.key()))
            written_.insert(it.key(), it.value());
    }
    QClipboard* board = clipboard();
    if (!board)
        return;
    refreshQtServerTime();
    // Allocated only once a clipboard is known to exist, because setMimeData below takes ownership
    // of it.
    auto* data = new QMimeData;
    for (auto it = written_.cbegin(); it != written_.cend(); ++it)
        data->setData(it.key(), it.value());
    // Qt offers other X clients plain text (UTF8_STRING) from "text/plain" only.
    if (!written_.contains(QStringLiteral("text/plain")) && written_.contains(kPlainTextPasteboardType))
        data->setData(QStringLiteral("text/plain"), written_.value(kPlainTextPasteboardType));
    board->setMimeData(data, QClipboard::Clipboard);
}

} // namespace kelto::linux_platform
