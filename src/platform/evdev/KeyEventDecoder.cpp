/*
 * Keeps the set of held keys per keyboard and derives both outputs from it: a key newly added to a
 * set is a press, and the modifier flags are the union over all sets. After lost events a
 * keyboard's records are skipped until its next report, when the reader is asked for the real key
 * state. Callbacks run synchronously inside these calls.
 */
#include "platform/evdev/KeyEventDecoder.h"

#include "platform/evdev/EvdevKeys.h"

namespace kelto::evdev {

namespace {
constexpr int kRelease = 0;
constexpr int kPress = 1;
} // namespace

KeyEventDecoder::KeyEventDecoder(FlagsChanged flagsChanged, KeyPressed keyPressed)
    : flagsChanged_(std::move(flagsChanged)), keyPressed_(std::move(keyPressed))
{
}

KeyEventDecoder::Feed KeyEventDecoder::feed(int source, const input_event& event)
{
    if (event.type == EV_SYN) {
        if (event.code == SYN_DROPPED) {
            // Key events up to the next SYN_REPORT belong to an incomplete batch, so they are
            // ignored for this keyboard only.
            dropping_.insert(source);
        } else if (event.code == SYN_REPORT && dropping_.erase(source)) {
            return Feed::needsKeyState;
        }
        return Feed::ok;
    }
    if (event.type != EV_KEY || dropping_.count(source))
        return Feed::ok;

    const int key = event.code;
    if (event.value == kPress) {
        // insert reports false for a key already held, which ends a repeated press here.
        if (!keysDown_[source].insert(key).second)
            return Feed::ok;
        if (modifierFlagOfKey(key))
            updateFlags();
        else if (keyPressed_)
            keyPressed_(key, flags_);
    } else if (event.value == kRelease) {
        const auto keys = keysDown_.find(source);
        if (keys == keysDown_.end() || !keys->second.erase(key))
            return Feed::ok;
        if (modifierFlagOfKey(key))
            updateFlags();
    }
    return Feed::ok;
}

void KeyEventDecoder::setKeysDown(int source, const std::set<int>& keys)
{
    dropping_.erase(source);
    if (keys.empty())
        keysDown_.erase(source);
    else
        keysDown_[source] = keys;
    updateFlags();
}

void KeyEventDecoder::forget(int source)
{
    dropping_.erase(source);
    if (keysDown_.erase(source))
        updateFlags();
}

void KeyEventDecoder::updateFlags()
{
    quint64 flags = 0;
    for (const auto& [source, keys] : keysDown_) {
        for (int key : keys)
            flags |= modifierFlagOfKey(key);
    }
    if (flags == flags_)
        return;
    // Stored before the callback, so a listener that asks for flags() gets the new value.
    flags_ = flags;
    if (flagsChanged_)
        flagsChanged_(flags);
}

} // namespace kelto::evdev
