#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <set>

#include <linux/input.h>

namespace kelto::evdev {

// Turns the kernel's key events of any number of keyboards into modifier-flag changes and key
// presses. It only sees `input_event` records, wherever they were read from (a device node, a
// pipe in tests). The modifier flags are those of every keyboard together: Control held on one
// keyboard stays held while Control on another goes up and down.
//
// Repeats (value 2) are no new presses: a held key fires its shortcut once. A key that goes
// down twice without going up counts once, and a release of a key that is not down changes
// nothing.
class KeyEventDecoder {
public:
    // The modifier flags after each change.
    using FlagsChanged = std::function<void(quint64 flags)>;
    // A key other than a modifier went down; `flags` are the modifiers held with it.
    using KeyPressed = std::function<void(int linuxKey, quint64 flags)>;

    KeyEventDecoder(FlagsChanged flagsChanged, KeyPressed keyPressed);

    enum class Feed {
        ok,
        // The kernel dropped events of this keyboard and they have been skipped up to the next
        // report: the reader should tell which keys are down now (setKeysDown).
        needsKeyState,
    };
    // One event of keyboard `source`, in the order the keyboard reported them.
    Feed feed(int source, const input_event& event);
    // The keys of `source` that are down now, after events were lost. No presses are reported
    // for them; the modifier flags follow.
    void setKeysDown(int source, const std::set<int>& keys);
    // The keyboard is gone: every key it held goes up.
    void forget(int source);

    quint64 flags() const { return flags_; }

private:
    void updateFlags();

    FlagsChanged flagsChanged_;
    KeyPressed keyPressed_;
    std::map<int, std::set<int>> keysDown_; // source -> keys
    std::set<int> dropping_;                 // sources skipping to the next report
    quint64 flags_ = 0;
};

} // namespace kelto::evdev
