#pragma once

namespace kelto {

class PreferencesStore;

// The launch's preference step: retired keys go, the registered defaults are set, and each
// one-time migration runs once, guarded by its marker key.
struct SettingsMigration {
    static void registerDefaultsAndMigrate(PreferencesStore& store);
};

// Keys of cloud features that no longer exist; removed at every launch.
struct RetiredCloudSettings {
    static void remove(PreferencesStore& from);
};

} // namespace kelto
