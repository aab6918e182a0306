#pragma once

#include "VirtualScheduler.h"
#include "support/PreferencesStore.h"

namespace kelto::test {

// The preferences file of another process (a kelto under test), read or changed in one go: a
// store of its own over the file. Its changes reach the disk when it goes, never on a timer.
struct PreferencesFile {
    explicit PreferencesFile(const QString& path) : store(path, clock) {}

    VirtualScheduler clock;
    PreferencesStore store;
};

} // namespace kelto::test
