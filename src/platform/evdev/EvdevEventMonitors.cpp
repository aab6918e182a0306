#include "platform/evdev/EvdevEventMonitors.h"

#include "platform/evdev/EvdevKeyReader.h"
#include "platform/evdev/EvdevKeys.h"

namespace kelto::evdev {

EvdevEventMonitors::EvdevEventMonitors(EvdevKeyReader& reader, std::function<bool()> isApplicationActive)
    : isApplicationActive_(std::move(isApplicationActive))
{
    flagsConnection_ = QObject::connect(&reader, &EvdevKeyReader::modifierFlagsChanged, &reader,
                                        [this](quint64 flags) { onFlags(flags); });
    keyConnection_ = QObject::connect(&reader, &EvdevKeyReader::keyPressed, &reader,
                                      [this](int key, quint64 flags) { onKey(key, flags); });
}

EvdevEventMonitors::~EvdevEventMonitors()
{
    QObject::disconnect(flagsConnection_);
    QObject::disconnect(keyConnection_);
}

EventMonitors::Handle EvdevEventMonitors::add(Monitor monitor)
{
    const Handle handle = nextHandle_++;
    monitors_.emplace(handle, std::move(monitor));
    return handle;
}

EventMonitors::Handle EvdevEventMonitors::addGlobalKeyDownMonitor(KeyDownHandler handler)
{
    return add({false, std::move(handler), nullptr, nullptr});
}

EventMonitors::Handle EvdevEventMonitors::addLocalKeyDownMonitor(LocalKeyDownHandler handler)
{
    return add({true, nullptr, std::move(handler), nullptr});
}

EventMonitors::Handle EvdevEventMonitors::addGlobalFlagsChangedMonitor(FlagsChangedHandler handler)
{
    return add({false, nullptr, nullptr, std::move(handler)});
}

EventMonitors::Handle EvdevEventMonitors::addLocalFlagsChangedMonitor(FlagsChangedHandler handler)
{
    return add({true, nullptr, nullptr, std::move(handler)});
}

void EvdevEventMonitors::removeMonitor(Handle monitor) { monitors_.erase(monitor); }

bool EvdevEventMonitors::isLocal() const { return isApplicationActive_ && isApplicationActive_(); }

void EvdevEventMonitors::onFlags(quint64 flags)
{
    const bool local = isLocal();
    // A copy: handlers may add or remove monitors.
    const auto monitors = monitors_;
    for (const auto& [handle, m] : monitors) {
        if (m.flagsChanged && m.local == local && monitors_.count(handle))
            m.flagsChanged(flags);
    }
}

void EvdevEventMonitors::onKey(int linuxKey, quint64 flags)
{
    const bool local = isLocal();
    const KeyDownEvent keyDown{appKeyCodeOfKey(linuxKey), flags};
    const auto monitors = monitors_;
    for (const auto& [handle, m] : monitors) {
        if (m.local != local || !monitors_.count(handle))
            continue;
        if (m.keyDown)
            m.keyDown(keyDown);
        else if (m.localKeyDown)
            m.localKeyDown(keyDown);
    }
}

} // namespace kelto::evdev
