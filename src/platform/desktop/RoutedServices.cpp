/*
 * Keeps hot keys, key monitors and the paste keystroke usable while the method behind them is
 * swapped. The first two wrappers give callers handles from their own counter and store, under
 * each, the request and the inner service's handle, so switchTo can repeat the requests on the
 * next service while the callers' handles stay the same. The paste wrapper stores no requests: it
 * asks a failure check, lets a callback call switchTo, and compares a generation counter to learn
 * whether that happened.
 */
#include "platform/desktop/RoutedServices.h"

#include <utility>

namespace kelto {

// --- hot keys ------------------------------------------------------------------------------------

RoutedHotKeyRegistrar::RoutedHotKeyRegistrar(std::shared_ptr<HotKeyRegistrar> inner) : inner_(std::move(inner)) {}

// The inner registrar is shared and may outlive this object, so what was registered through here
// is taken back.
RoutedHotKeyRegistrar::~RoutedHotKeyRegistrar() { releaseAll(); }

HotKeyRegistrar::Result RoutedHotKeyRegistrar::installEventHandler(PressHandler handler)
{
    // The inner registrar gets a copy; the original moves into the entry below, for switchTo to
    // install again.
    Result r = inner_->installEventHandler(handler);
    // A refused handler leaves no entry, so a later switchTo does not try it again.
    if (r.status != 0)
        return r;
    const Handle handle = ++lastHandle_;
    handlers_.insert(handle, {std::move(handler), r.handle});
    // The caller gets the wrapper's handle, not the inner one. Handlers and keys share the
    // counter: a first handler gets 1 and a key after it 2, whatever the inner registrar returned.
    r.handle = handle;
    return r;
}

void RoutedHotKeyRegistrar::removeEventHandler(Handle handler)
{
    const auto it = handlers_.find(handler);
    if (it == handlers_.end())
        return;
    // Empty when the current registrar refused this handler during switchTo; then there is just
    // the entry to drop.
    if (it->innerHandle)
        inner_->removeEventHandler(*it->innerHandle);
    handlers_.erase(it);
}

HotKeyRegistrar::Result RoutedHotKeyRegistrar::registerHotKey(int keyCode, quint32 modifierMask,
                                                              HotKeyIdentifier identifier)
{
    Result r = inner_->registerHotKey(keyCode, modifierMask, identifier);
    if (r.status != 0)
        return r;
    const Handle handle = ++lastHandle_;
    keys_.insert(handle, {keyCode, modifierMask, identifier, r.handle});
    r.handle = handle;
    return r;
}

void RoutedHotKeyRegistrar::unregisterHotKey(Handle hotKey)
{
    const auto it = keys_.find(hotKey);
    if (it == keys_.end())
        return;
    if (it->innerHandle)
        inner_->unregisterHotKey(*it->innerHandle);
    keys_.erase(it);
}

void RoutedHotKeyRegistrar::releaseAll()
{
    // The exchange empties each inner handle before it is released, so a second call releases
    // nothing twice. The entries themselves stay, because switchTo registers them again.
    for (KeyEntry& key : keys_)
        if (const auto h = std::exchange(key.innerHandle, std::nullopt))
            inner_->unregisterHotKey(*h);
    for (HandlerEntry& entry : handlers_)
        if (const auto h = std::exchange(entry.innerHandle, std::nullopt))
            inner_->removeEventHandler(*h);
}

namespace {

// Why a registrar did not take a handler or a key, for people; nothing when it is a stand-in
// that takes none by design (the desktop's own shortcut: the user binds `kelto --toggle` there).
void addRefusal(QStringList& refused, const HotKeyRegistrar::Result& r)
{
    if (r.status == 0 || (r.status == HotKeyRegistrar::kUnavailableStatus && r.reason.isEmpty()))
        return;
    const QString why = r.reason.isEmpty()
        ? QStringLiteral(
              "the desktop refused the keys (error %1): another program may hold them; choose other keys in Settings")
              .arg(r.status)
        : r.reason;
    // Two keys refused with the same status produce the same text and are listed once.
    if (!refused.contains(why))
        refused << why;
}

} // namespace

QStringList RoutedHotKeyRegistrar::switchTo(std::shared_ptr<HotKeyRegistrar> next)
{
    // Must come before inner_ is replaced, since the stored handles mean something to the old
    // registrar alone. An entry that `next` refuses keeps an empty handle and is tried again at
    // the following switch.
    releaseAll();
    inner_ = std::move(next);
    QStringList refused;
    for (HandlerEntry& entry : handlers_) {
        const Result r = inner_->installEventHandler(entry.handler);
        if (r.status == 0)
            entry.innerHandle = r.handle;
        addRefusal(refused, r);
    }
    for (KeyEntry& key : keys_) {
        const Result r = inner_->registerHotKey(key.keyCode, key.modifierMask, key.identifier);
        if (r.status == 0)
            key.innerHandle = r.handle;
        addRefusal(refused, r);
    }
    return refused;
}

// --- key monitors --------------------------------------------------------------------------------

RoutedEventMonitors::RoutedEventMonitors(std::shared_ptr<EventMonitors> inner) : inner_(std::move(inner)) {}

RoutedEventMonitors::~RoutedEventMonitors()
{
    for (const Entry& entry : monitors_)
        inner_->removeMonitor(entry.innerHandle);
}

EventMonitors::Handle RoutedEventMonitors::addTo(EventMonitors& monitors, const Entry& entry)
{
    // The four public add methods each fill one handler of the entry, and that one decides the
    // kind of monitor. The local flags handler is what remains when the other three are empty.
    if (entry.globalKeyDown)
        return monitors.addGlobalKeyDownMonitor(entry.globalKeyDown);
    if (entry.localKeyDown)
        return monitors.addLocalKeyDownMonitor(entry.localKeyDown);
    if (entry.globalFlags)
        return monitors.addGlobalFlagsChangedMonitor(entry.globalFlags);
    return monitors.addLocalFlagsChangedMonitor(entry.localFlags);
}

EventMonitors::Handle RoutedEventMonitors::add(Entry entry)
{
    // Registered before the entry is moved into the map, as addTo reads the handler from it.
    entry.innerHandle = addTo(*inner_, entry);
    const Handle handle = ++lastHandle_;
    monitors_.insert(handle, std::move(entry));
    return handle;
}

EventMonitors::Handle RoutedEventMonitors::addGlobalKeyDownMonitor(KeyDownHandler handler)
{
    Entry e;
    e.globalKeyDown = std::move(handler);
    return add(std::move(e));
}

EventMonitors::Handle RoutedEventMonitors::addLocalKeyDownMonitor(LocalKeyDownHandler handler)
{
    Entry e;
    e.localKeyDown = std::move(handler);
    return add(std::move(e));
}

EventMonitors::Handle RoutedEventMonitors::addGlobalFlagsChangedMonitor(FlagsChangedHandler handler)
{
    Entry e;
    e.globalFlags = std::move(handler);
    return add(std::move(e));
}

EventMonitors::Handle RoutedEventMonitors::addLocalFlagsChangedMonitor(FlagsChangedHandler handler)
{
    Entry e;
    e.localFlags = std::move(handler);
    return add(std::move(e));
}

void RoutedEventMonitors::removeMonitor(Handle monitor)
{
    const auto it = monitors_.find(monitor);
    if (it == monitors_.end())
        return;
    inner_->removeMonitor(it->innerHandle);
    monitors_.erase(it);
}

void RoutedEventMonitors::switchTo(std::shared_ptr<EventMonitors> next)
{
    // The old handles are removed while inner_ is still the service that issued them. A caller's
    // handle 3 may go from inner handle 12 to inner handle 1 and is still 3 outside.
    for (const Entry& entry : monitors_)
        inner_->removeMonitor(entry.innerHandle);
    inner_ = std::move(next);
    for (Entry& entry : monitors_)
        entry.innerHandle = addTo(*inner_, entry);
}

// --- paste ---------------------------------------------------------------------------------------

RoutedPasteKeystroke::RoutedPasteKeystroke(std::shared_ptr<PasteKeystroke> inner, FailureCheck failure,
                                           std::function<void(const QString& reason)> onFailed)
    : inner_(std::move(inner)), failure_(std::move(failure)), onFailed_(std::move(onFailed))
{
}

void RoutedPasteKeystroke::handOverFailedMethod()
{
    // A method that broke since the last paste hands over first; the next one may break too.
    for (int attempts = 0; attempts < 8 && failure_; ++attempts) {
        // switchTo replaces failure_ too, so each round asks the method now in place. With two
        // broken methods ahead of a working one, rounds one and two switch and round three finds
        // no failure and stops.
        const std::optional<QString> failed = failure_();
        if (!failed)
            break;
        const quint64 before = generation_;
        if (onFailed_)
            onFailed_(*failed);
        if (generation_ == before)
            break; // nothing took its place
    }
}

void RoutedPasteKeystroke::postPasteKeystroke(Completion done)
{
    // Methods replaced earlier are let go here rather than in switchTo, which may run inside a
    // completion called by the very method it replaces.
    retired_.clear();
    handOverFailedMethod();
    // The completion captures this object, so the wrapper must still exist when the result
    // arrives.
    inner_->postPasteKeystroke([this, done = std::move(done)](const PasteResult& result) {
        if (result.wasSent()) {
            tell(done, result);
            return;
        }
        // A method that broke with this paste hands over, and the next one tries once.
        const quint64 before = generation_;
        handOverFailedMethod();
        if (generation_ == before) {
            tell(done, result);
            return;
        }
        // The second try gets the caller's completion directly, so its result is final, whether
        // sent or not.
        inner_->postPasteKeystroke(done);
    });
}

void RoutedPasteKeystroke::switchTo(std::shared_ptr<PasteKeystroke> next, FailureCheck failure)
{
    // The old method is parked, not destroyed, as its completion may still be on the call stack.
    retired_.push_back(std::exchange(inner_, std::move(next)));
    failure_ = std::move(failure);
    ++generation_;
}

} // namespace kelto
