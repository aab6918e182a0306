/*
 * Passes the reader's key presses and modifier changes on as monitor events, deciding afresh at
 * each one whether it counts as local or global.
 */
#include "platform/evdev/EvdevEventMonitors.h"

#include "platform/evdev/EvdevKeyReader.h"
#include "platform/evdev/EvdevKeys.h"

namespace kelto::evdev {

EvdevEventMonitors::EvdevEventMonitors(EvdevKeyReader& reader, std::function<bool()> isApplicationActive)
    : isApplicationActive_(std::move(isApplicationActive))
{
    // With the reader as context, Qt drops the connection when the reader is destroyed, but not
    // when this object is: the lambda holds `this`, so the destructor needs the stored handle.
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

bool EvdevEventMonitors::isLocal() const { return isApplicationActive_ && isApplicationActive_(); }

void EvdevEventMonitors::onFlags(quint64 flags) { deliverFlagsChanged(isLocal(), flags); }

void EvdevEventMonitors::onKey(int linuxKey, quint64 flags)
{
    deliverKeyDown(isLocal(), {appKeyCodeOfKey(linuxKey), flags});
}

} // namespace kelto::evdev
