/*
 * Matches each key press from the reader against a table of registered combinations and calls the
 * installed handlers with the identifiers that match. Registration translates key and modifiers
 * once into the reader's terms, so a press needs only two comparisons per entry. Handlers and hot
 * keys live in separate maps.
 */
#include "platform/evdev/EvdevHotKeyRegistrar.h"

#include "platform/evdev/EvdevKeyReader.h"
#include "platform/evdev/EvdevKeys.h"

#include <vector>

namespace kelto::evdev {

namespace {
// The status of a key the keyboards have no code for.
constexpr int kNoSuchKeyStatus = -2;
} // namespace

EvdevHotKeyRegistrar::EvdevHotKeyRegistrar(EvdevKeyReader& reader) : reader_(reader)
{
    keyConnection_ = QObject::connect(&reader, &EvdevKeyReader::keyPressed, &reader,
                                      [this](int key, quint64 flags) { onKey(key, flags); });
}

EvdevHotKeyRegistrar::~EvdevHotKeyRegistrar() { QObject::disconnect(keyConnection_); }

HotKeyRegistrar::Result EvdevHotKeyRegistrar::installEventHandler(PressHandler handler)
{
    if (!reader_.problem().usable)
        return {kUnavailableStatus, 0, reader_.problem().reason};
    const Handle handle = nextHandle_++;
    handlers_.emplace(handle, std::move(handler));
    return {0, handle, {}};
}

void EvdevHotKeyRegistrar::removeEventHandler(Handle handler) { handlers_.erase(handler); }

HotKeyRegistrar::Result EvdevHotKeyRegistrar::registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier)
{
    const auto key = linuxKeyOfAppKeyCode(keyCode);
    if (!key)
        return {kNoSuchKeyStatus, 0, {}};
    // Shares its counter with the handlers: after a first handler got 1, the first hot key gets 2.
    const Handle handle = nextHandle_++;
    hotKeys_.emplace(handle, HotKey{*key, modifierFlagsOfHotKeyMask(modifierMask), identifier});
    return {0, handle, {}};
}

void EvdevHotKeyRegistrar::unregisterHotKey(Handle hotKey) { hotKeys_.erase(hotKey); }

void EvdevHotKeyRegistrar::onKey(int linuxKey, quint64 flags)
{
    // Collected before any handler runs, so handlers may register or unregister hot keys without
    // disturbing the walk over the map.
    std::vector<HotKeyIdentifier> pressed;
    for (const auto& [handle, hotKey] : hotKeys_) {
        if (hotKey.linuxKey == linuxKey && hotKey.flags == flags)
            pressed.push_back(hotKey.identifier);
    }
    // Copies: handlers may install or remove handlers.
    const auto handlers = handlers_;
    for (const HotKeyIdentifier& identifier : pressed) {
        for (const auto& [handle, handler] : handlers) {
            // A handler removed by an earlier one during this press is skipped; one installed
            // meanwhile is not in the copy and first hears the next press.
            if (handlers_.count(handle))
                handler(identifier);
        }
    }
}

} // namespace kelto::evdev
