/*
 * Reads and replaces the clipboard through a data-control protocol, sending requests on untyped
 * proxies so that the same code serves both variants. Events keep offers_ and selection_ in step
 * with what the compositor announces. A read makes a round trip first, then answers from written_
 * while ownSource_ holds the selection, or else asks the selected offer for bytes over a pipe. A
 * write gathers its data in written_, and publish() turns that into a new source, whose copy in
 * sources_ answers later send events.
 */
#include "platform/wayland/WaylandDataControlPasteboard.h"

#include "platform/wayland/WaylandConnection.h"
#include "support/PipeTransfer.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>

#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

namespace kelto::wayland {

namespace {

Q_LOGGING_CATEGORY(lcDataControl, "org.kelto.Kelto.Wayland.DataControl")

// How long a read waits while the owner sends nothing before it gives that format up.
constexpr int kReceiveIdleMs = 1000;

// The two protocols have the same requests and events in the same order: one code path serves
// both, with the interfaces of the one in use.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
// Requests go out under the EXT_ opcodes even on zwlr_ proxies. A number that differed would stop
// the build here rather than send the wrong request.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

// Passed with each request, and given to the new proxy where a request makes one: the device and
// the sources thus carry the manager's version.
uint32_t versionOf(wl_proxy* proxy) { return wl_proxy_get_version(proxy); }

// The flag frees the client's proxy together with sending the request, so the pointer is dead
// afterwards. Event handlers take the offer out of offers_ before calling this.
void destroyOffer(wl_proxy* offer)
{
    wl_proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_DESTROY, nullptr, versionOf(offer),
                           WL_MARSHAL_FLAG_DESTROY);
}

void destroySource(wl_proxy* source)
{
    wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_DESTROY, nullptr, versionOf(source),
                           WL_MARSHAL_FLAG_DESTROY);
}

} // namespace

// The interface descriptions tell libwayland how to decode the events of the proxies it makes, so
// they must come from the protocol whose manager was bound.
struct WaylandDataControlPasteboard::Protocol {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    uint32_t maxManagerVersion;
};

namespace {

// The last number caps the version bound: a zwlr manager offered at version 1 is bound at 1, and
// one offered at 2 or above at 2. Raising it would let in events for which the listener structs
// below have no slot, should a later version add them.
const WaylandDataControlPasteboard::Protocol kExtProtocol = {
    &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1};
const WaylandDataControlPasteboard::Protocol kWlrProtocol = {
    &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2};

} // namespace

// The protocol's events. Both protocols' listeners have this layout.
struct WaylandDataControlPasteboard::Events {
    // libwayland picks the function by the event's number, which is its position here. Members
    // must therefore stay in protocol order; the size checks below notice a missing member but not
    // two swapped ones.
    struct Device {
        void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
        void (*selection)(void*, wl_proxy*, wl_proxy*);
        void (*finished)(void*, wl_proxy*);
        void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
    };
    struct Source {
        void (*send)(void*, wl_proxy*, const char*, int32_t);
        void (*cancelled)(void*, wl_proxy*);
    };
    struct Offer {
        void (*offer)(void*, wl_proxy*, const char*);
    };
    static_assert(sizeof(Device) == sizeof(ext_data_control_device_v1_listener));
    static_assert(sizeof(Device) == sizeof(zwlr_data_control_device_v1_listener));
    static_assert(sizeof(Source) == sizeof(ext_data_control_source_v1_listener));
    static_assert(sizeof(Source) == sizeof(zwlr_data_control_source_v1_listener));
    static_assert(sizeof(Offer) == sizeof(ext_data_control_offer_v1_listener));
    static_assert(sizeof(Offer) == sizeof(zwlr_data_control_offer_v1_listener));

    // `data` is the pasteboard pointer that was given to wl_proxy_add_listener.
    static WaylandDataControlPasteboard& of(void* data) { return *static_cast<WaylandDataControlPasteboard*>(data); }

    // Called once for each format of an offer. Types keep the order of their announcement,
    // repeated ones are dropped, and an offer no longer in offers_ is ignored.
    static void offerType(void* data, wl_proxy* offer, const char* type)
    {
        auto& self = of(data);
        const auto it = self.offers_.find(offer);
        if (it != self.offers_.end() && !it->second.contains(QString::fromUtf8(type)))
            it->second.append(QString::fromUtf8(type));
    }
    static constexpr Offer offerListener = {&offerType};

    // Introduces an offer before its use is known; the selection or primary selection event tells
    // that later. The listener has to be added inside this handler, because the type events follow
    // directly and would be lost on a proxy without one.
    static void dataOffer(void* data, wl_proxy*, wl_proxy* offer)
    {
        of(data).offers_[offer] = {};
        wl_proxy_add_listener(offer, reinterpret_cast<void (**)(void)>(const_cast<Offer*>(&offerListener)), data);
    }
    // Makes `offer` the current clipboard and frees the one before. With A selected, a new B is
    // first added to offers_ by dataOffer, then this removes A and leaves B. A null offer means
    // that the clipboard is empty. The counter goes up in each case.
    static void selection(void* data, wl_proxy*, wl_proxy* offer)
    {
        auto& self = of(data);
        if (self.selection_ && self.selection_ != offer) {
            self.offers_.erase(self.selection_);
            destroyOffer(self.selection_);
        }
        self.selection_ = offer;
        ++self.selectionChanges_;
    }
    static void primarySelection(void* data, wl_proxy*, wl_proxy* offer)
    {
        // The primary selection is not Kelto's business: let its offers go at once.
        auto& self = of(data);
        // The offer may be null, and the current clipboard's offer must survive.
        if (offer && offer != self.selection_) {
            self.offers_.erase(offer);
            destroyOffer(offer);
        }
    }
    // The device is of no use after this event. With device_ null, publish() sends nothing and
    // clearContents() only drops what is held here.
    static void finished(void* data, wl_proxy*)
    {
        auto& self = of(data);
        qCWarning(lcDataControl) << "the compositor ended Kelto's clipboard control";
        if (self.selection_) {
            self.offers_.erase(self.selection_);
            destroyOffer(self.selection_);
            self.selection_ = nullptr;
        }
        wl_proxy_marshal_flags(self.device_, EXT_DATA_CONTROL_DEVICE_V1_DESTROY, nullptr, versionOf(self.device_),
                               WL_MARSHAL_FLAG_DESTROY);
        self.device_ = nullptr;
    }
    static constexpr Device deviceListener = {&dataOffer, &selection, &finished, &primarySelection};

    // Another program asks for one format of a source. The bytes come from the copy stored with
    // that source, by the exact type first, and for another plain text name from the plain text
    // entry. A type that was not found gives empty bytes, and the writer is still made so that the
    // request gets its end.
    static void send(void* data, wl_proxy* source, const char* type, int32_t fd)
    {
        auto& self = of(data);
        const auto it = self.sources_.find(source);
        QByteArray bytes;
        if (it != self.sources_.end()) {
            const QString wanted = QString::fromUtf8(type);
            if (it->second.contains(wanted))
                bytes = it->second.value(wanted);
            else if (plainTextPasteboardTypes().contains(wanted))
                bytes = it->second.value(kPlainTextPasteboardType);
        }
        // Writers that finished since the last request are dropped here, which keeps the list from
        // growing. A new one is kept only if it could not finish while being constructed.
        std::erase_if(self.writers_, [](const auto& writer) { return writer->isDone(); });
        auto writer = std::make_unique<PipeWriter>(fd, bytes);
        if (!writer->isDone())
            self.writers_.push_back(std::move(writer));
    }
    // The source has lost the selection. ownSource_ is cleared only if it is this one, since a
    // newer source may have taken its place; reads then go to the selected offer instead of
    // written_.
    static void cancelled(void* data, wl_proxy* source)
    {
        auto& self = of(data);
        self.sources_.erase(source);
        if (self.ownSource_ == source)
            self.ownSource_ = nullptr;
        destroySource(source);
    }
    static constexpr Source sourceListener = {&send, &cancelled};
};

// Prefers the ext protocol when both are offered. The checks for a manager and a seat come before
// construction because the constructor uses both without testing them.
std::unique_ptr<WaylandDataControlPasteboard> WaylandDataControlPasteboard::create(WaylandConnection& connection,
                                                                                   QString* error)
{
    const Protocol* protocol = nullptr;
    if (connection.globalVersion(QString::fromLatin1(ext_data_control_manager_v1_interface.name)))
        protocol = &kExtProtocol;
    else if (connection.globalVersion(QString::fromLatin1(zwlr_data_control_manager_v1_interface.name)))
        protocol = &kWlrProtocol;
    if (!protocol) {
        if (error)
            *error = QStringLiteral("The compositor offers no clipboard control (ext_data_control_manager_v1 or "
                                    "zwlr_data_control_manager_v1).");
        return nullptr;
    }
    if (!connection.seat()) {
        if (error)
            *error = QStringLiteral("The compositor reports no seat for the clipboard.");
        return nullptr;
    }
    std::unique_ptr<WaylandDataControlPasteboard> pasteboard(new WaylandDataControlPasteboard(connection, *protocol));
    // The current selection arrives in answer to making the device.
    if (!connection.roundtrip()) {
        if (error)
            *error = QStringLiteral("The compositor closed the connection while Kelto took the clipboard.");
        return nullptr;
    }
    return pasteboard;
}

// Keeps a reference to the connection, which must therefore outlive the pasteboard: even the
// destructor flushes it.
WaylandDataControlPasteboard::WaylandDataControlPasteboard(WaylandConnection& connection, const Protocol& protocol)
    : connection_(connection), protocol_(protocol)
{
    manager_ = static_cast<wl_proxy*>(connection_.bind(protocol_.manager, protocol_.maxManagerVersion));
    device_ = wl_proxy_marshal_flags(manager_, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, protocol_.device,
                                     versionOf(manager_), 0, nullptr, connection_.seat());
    // Nothing is dispatched between making the device and this call, so the first offers cannot
    // arrive before the listener is there.
    wl_proxy_add_listener(
        device_, reinterpret_cast<void (**)(void)>(const_cast<Events::Device*>(&Events::deviceListener)), this);
}

WaylandDataControlPasteboard::~WaylandDataControlPasteboard()
{
    writers_.clear();
    // The own source is one of sources_ and the selected offer one of offers_, so these loops free
    // them too, and neither may be destroyed separately. The final flush sends the requests, which
    // would otherwise wait in the buffer.
    for (const auto& [source, item] : sources_)
        destroySource(source);
    sources_.clear();
    for (const auto& [offer, types] : offers_)
        destroyOffer(offer);
    offers_.clear();
    if (device_)
        wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_DESTROY, nullptr, versionOf(device_),
                               WL_MARSHAL_FLAG_DESTROY);
    if (manager_)
        wl_proxy_marshal_flags(manager_, EXT_DATA_CONTROL_MANAGER_V1_DESTROY, nullptr, versionOf(manager_),
                               WL_MARSHAL_FLAG_DESTROY);
    connection_.flush();
}

QString WaylandDataControlPasteboard::interfaceName() const { return QString::fromLatin1(protocol_.manager->name); }

QStringList WaylandDataControlPasteboard::offeredTypes() const
{
    const auto it = selection_ ? offers_.find(selection_) : offers_.end();
    return it == offers_.end() ? QStringList() : it->second;
}

bool WaylandDataControlPasteboard::ownsSelection() const
{
    // Another owner would have cancelled our source; the round trip before each read brings that news.
    return ownSource_ != nullptr;
}

// Asks the selection's owner for one format and blocks until its bytes are read. selection_ must
// not be null. An empty array is a valid answer; nullopt means that the pipe or the read failed.
std::optional<QByteArray> WaylandDataControlPasteboard::receive(const QString& type) const
{
    int fds[2];
    // Close-on-exec keeps child processes from inheriting the write end, which would hold the pipe
    // open and hide its end from the reader.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const QByteArray name = type.toUtf8();
    wl_proxy_marshal_flags(selection_, EXT_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, versionOf(selection_), 0,
                           name.constData(), fds[1]);
    // The request carries a duplicate of the write end; ours must go so that the reader sees the end.
    ::close(fds[1]);
    // Until it is flushed the request sits in the client's buffer, and the read below would wait
    // for an owner that was not asked.
    connection_.flush();
    std::optional<QByteArray> bytes = readToEnd(fds[0], kReceiveIdleMs);
    if (!bytes)
        qCDebug(lcDataControl) << "the clipboard's owner did not send" << type;
    return bytes;
}

// Tells two results apart: an empty list when there is nothing on the clipboard, and nullopt when
// it could not be read. The formats are fetched one after another, each with its own idle wait, so
// three that stay silent take about three seconds.
std::optional<QList<PasteboardItem>> WaylandDataControlPasteboard::items() const
{
    if (!connection_.roundtrip())
        return std::nullopt;
    // Own data is answered from memory. Fetching it through a pipe would block this thread, which
    // is also the one that has to dispatch the send event.
    if (ownsSelection())
        return written_.isEmpty() ? QList<PasteboardItem>{} : QList<PasteboardItem>{written_};
    const QStringList types = offeredTypes();
    if (!device_ || !selection_ || types.isEmpty())
        return QList<PasteboardItem>{};
    PasteboardItem item;
    for (const QString& type : types) {
        if (isPasteboardMetaType(type))
            continue;
        if (auto bytes = receive(type))
            item.insert(type, *bytes);
    }
    // Types were offered but none gave bytes, or all were skipped as meta types. An empty list
    // would wrongly report an empty clipboard.
    if (item.isEmpty())
        return std::nullopt;
    return QList<PasteboardItem>{item};
}

// Returns nullopt both for a clipboard without plain text and for a failed read.
std::optional<QString> WaylandDataControlPasteboard::string() const
{
    if (!connection_.roundtrip())
        return std::nullopt;
    if (ownsSelection()) {
        if (!written_.contains(kPlainTextPasteboardType))
            return std::nullopt;
        return QString::fromUtf8(written_.value(kPlainTextPasteboardType));
    }
    if (!device_ || !selection_)
        return std::nullopt;
    const QStringList offered = offeredTypes();
    // The order of plainTextPasteboardTypes() decides, not the owner's. A format that fails to
    // arrive gives way to the next one offered.
    for (const QString& type : plainTextPasteboardTypes()) {
        if (!offered.contains(type))
            continue;
        if (auto bytes = receive(type))
            return QString::fromUtf8(*bytes);
    }
    return std::nullopt;
}

// Takes the source out of the map before its proxy is freed, so no dead pointer stays behind as a
// key. Does nothing when no source is held.
void WaylandDataControlPasteboard::dropOwnSource()
{
    if (!ownSource_)
        return;
    sources_.erase(ownSource_);
    destroySource(ownSource_);
    ownSource_ = nullptr;
}

void WaylandDataControlPasteboard::clearContents()
{
    written_.clear();
    dropOwnSource();
    // Setting a null source empties the selection, even when another program owns it.
    if (device_)
        wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, versionOf(device_), 0,
                               static_cast<wl_proxy*>(nullptr));
    connection_.flush();
}

void WaylandDataControlPasteboard::setString(const QString& text)
{
    written_.clear();
    written_.insert(kPlainTextPasteboardType, text.toUtf8());
    publish();
}

// Adds to what is already held, and the first value of a type wins: with A=1 in written_, writing
// A=2 and B=3 leaves A=1 and B=3. Call clearContents() first to start afresh.
void WaylandDataControlPasteboard::writeItem(const PasteboardItem& item)
{
    for (auto it = item.begin(); it != item.end(); ++it) {
        if (!written_.contains(it.key()))
            written_.insert(it.key(), it.value());
    }
    publish();
}

// Offers the whole of written_ as a new selection. Each call makes a new source, because a source
// can be set as the selection only once and its types are fixed by then. Without a device written_
// keeps the data, but other programs are not offered it.
void WaylandDataControlPasteboard::publish()
{
    if (!device_)
        return;
    wl_proxy* source = wl_proxy_marshal_flags(manager_, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                              protocol_.source, versionOf(manager_), 0, nullptr);
    wl_proxy_add_listener(
        source, reinterpret_cast<void (**)(void)>(const_cast<Events::Source*>(&Events::sourceListener)), this);
    QStringList offered;
    for (auto it = written_.begin(); it != written_.end(); ++it)
        offered.append(it.key());
    // Plain text also goes by the names other programs ask for it.
    if (written_.contains(kPlainTextPasteboardType)) {
        for (const QString& alias : plainTextPasteboardTypes()) {
            if (!offered.contains(alias))
                offered.append(alias);
        }
    }
    // All types must be announced before the selection is set; the protocol treats a later one as
    // an error.
    for (const QString& type : offered) {
        const QByteArray name = type.toUtf8();
        wl_proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, versionOf(source), 0,
                               name.constData());
    }
    // The source gets its own copy, so a later change to written_ does not alter what it sends.
    // The entry is in place before a send event can be dispatched.
    sources_[source] = written_;
    wl_proxy_marshal_flags(device_, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, versionOf(device_), 0, source);
    // The source that held the selection before is replaced: the compositor cancels it, and it
    // stops answering here at once.
    dropOwnSource();
    // Assigned only after dropOwnSource(), which would otherwise destroy the new source instead of
    // the old one.
    ownSource_ = source;
    connection_.flush();
}

} // namespace kelto::wayland
