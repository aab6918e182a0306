#pragma once

namespace kelto {

class PreferencesStore;

// Keys of cloud features that no longer exist; removed at every launch.
struct RetiredCloudSettings {
    static void remove(PreferencesStore& from);
};

} // namespace kelto
