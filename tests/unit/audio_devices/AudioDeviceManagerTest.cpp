/*
 * Checks how the device manager builds its microphone list, stores the selection, judges a route
 * for voice processing and switches an engine to a device. The fixture's tests share preferences,
 * fake hardware and a virtual scheduler; the list shows the hardware as it was when the manager
 * was made, and a later device appears only after refreshDevices() and a turn of the scheduler.
 * The last test needs no manager: it calls the static applyDevice() and reads the fake backend's
 * log.
 */
#include "audio/AudioDeviceManager.h"
#include "platform/AudioBackend.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include "FakeAudioBackend.h"
#include "FakeAudioHardware.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <thread>

namespace kelto::test {
namespace {

using Device = FakeAudioHardware::Device;

class AudioDeviceManagerTest : public ::testing::Test {
protected:
    // Each call builds another manager over the same preferences and hardware, so a second call
    // plays the next launch. Managers are locals of a test body and are gone before these members
    // are destroyed.
    std::unique_ptr<AudioDeviceManager> make()
    {
        return std::make_unique<AudioDeviceManager>(prefs, hardware, scheduler);
    }

    VirtualScheduler scheduler;
    PreferencesStore prefs;
    FakeAudioHardware hardware;
};

TEST_F(AudioDeviceManagerTest, ListsInputDevicesAfterTheDefaultEntryWithFallbacks)
{
    // The first field decides what is listed: 1 and 2 are kept, while 0 (Speakers) and no value
    // (Broken) are left out.
    hardware.add(7, {1, QStringLiteral("USB Mic"), QStringLiteral("alsa_input.usb"), AudioTransport::usb});
    hardware.add(8, {0, QStringLiteral("Speakers"), QStringLiteral("alsa_output.pci"), AudioTransport::builtIn});
    hardware.add(9, {std::nullopt, QStringLiteral("Broken"), QStringLiteral("broken"), std::nullopt});
    // With no name and no identifier the handle fills in for both: 10 becomes id "10" and
    // "Microphone 10". The empty strings of device 11 must count as missing too, or the list would
    // hold a blank entry.
    hardware.add(10, {2, std::nullopt, std::nullopt, std::nullopt});
    hardware.add(11, {1, QString(), QString(), std::nullopt});

    auto manager = make();
    const QVector<AudioInputDevice> expected{
        {QStringLiteral("default"), QStringLiteral("System Default Microphone"), std::nullopt},
        {QStringLiteral("alsa_input.usb"), QStringLiteral("USB Mic"), 7u},
        {QStringLiteral("10"), QStringLiteral("Microphone 10"), 10u},
        {QStringLiteral("11"), QStringLiteral("Microphone 11"), 11u},
    };
    EXPECT_EQ(manager->availableInputDevices(), expected);
}

TEST_F(AudioDeviceManagerTest, FailedEnumerationOrNoHardwareLeavesOnlyTheDefaultEntry)
{
    // No device is added in either pass, so a failed enumeration must end in the same list as an
    // empty machine, with the default entry still there to select.
    for (bool fails : {false, true}) {
        hardware.enumerationFails = fails;
        auto manager = make();
        ASSERT_EQ(manager->availableInputDevices().size(), 1);
        EXPECT_EQ(manager->availableInputDevices()[0].id, QStringLiteral("default"));
        EXPECT_FALSE(manager->availableInputDevices()[0].deviceID.has_value());
    }
}

TEST_F(AudioDeviceManagerTest, SelectionPersistsAndAnnouncesOnlyRealChanges)
{
    int posts = 0;
    auto manager = make();
    QObject::connect(manager.get(), &AudioDeviceManager::selectedDeviceIDChanged, [&] { ++posts; });
    EXPECT_EQ(manager->selectedDeviceID(), QStringLiteral("default"));
    EXPECT_FALSE(prefs.hasStoredValue(prefkey::SelectedMicrophoneID));

    // Choosing what is already selected emits nothing and also writes nothing: the key stays
    // absent instead of being stored as "default".
    manager->setSelectedDeviceID(QStringLiteral("default"));
    EXPECT_EQ(posts, 0);
    EXPECT_FALSE(prefs.hasStoredValue(prefkey::SelectedMicrophoneID));

    manager->setSelectedDeviceID(QStringLiteral("alsa_input.usb"));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedMicrophoneID), QStringLiteral("alsa_input.usb"));

    // Read back at the next launch without posting.
    auto next = make();
    EXPECT_EQ(next->selectedDeviceID(), QStringLiteral("alsa_input.usb"));
    EXPECT_EQ(posts, 1);
}

TEST_F(AudioDeviceManagerTest, RefreshFromAnotherThreadPublishesOnTheMainThread)
{
    auto manager = make();
    hardware.add(3, {1, QStringLiteral("Late"), QStringLiteral("late"), std::nullopt});
    // The join proves that the refresh itself has finished, so the count of 1 just after it means
    // that the new list is waiting in the scheduler. It becomes visible only when runPending()
    // runs the posted work.
    std::thread([&] { manager->refreshDevices(); }).join();
    EXPECT_EQ(manager->availableInputDevices().size(), 1);
    scheduler.runPending();
    EXPECT_EQ(manager->availableInputDevices().size(), 2);
}

// The route rule: voice processing only when input and output are one device or both built in.
TEST_F(AudioDeviceManagerTest, RouteRuleTable)
{
    struct Case {
        const char* name;
        QString selection;
        std::uint32_t defaultInput;
        std::uint32_t defaultOutput;
        bool expected;
    };
    // 1 built-in mic, 2 built-in speakers, 3 bluetooth headset output, 4 usb headset (in and
    // out, one card), 5 usb headset output, 6 input whose transport is unreadable.
    hardware.add(1, {1, QStringLiteral("Built-in Mic"), QStringLiteral("builtin-mic"), AudioTransport::builtIn});
    hardware.add(2, {0, QStringLiteral("Built-in Speakers"), QStringLiteral("builtin-out"), AudioTransport::builtIn});
    hardware.add(3, {0, QStringLiteral("BT"), QStringLiteral("bt-out"), AudioTransport::bluetooth});
    // Devices 4 and 5 differ in handle and identifier; the 40 they share marks them as one card.
    // That alone makes the row with 4 as input and 5 as output compatible, since neither is built
    // in.
    hardware.add(4, {1, QStringLiteral("USB Headset"), QStringLiteral("usb-headset"), AudioTransport::usb, 40});
    hardware.add(5, {0, QStringLiteral("USB Headset"), QStringLiteral("usb-headset-out"), AudioTransport::usb, 40});
    hardware.add(6, {1, QStringLiteral("Odd"), QStringLiteral("odd"), std::nullopt});

    // A default of 0 means that there is none. Rows that select a device by name mostly leave the
    // default input at 0, as it plays no part there. The row with the selected device gone has
    // defaults 1 and 2, which would pass as a built-in pair, so its false shows that a missing
    // selection does not fall back to the default input.
    const Case cases[] = {
        {"built-in mic and speakers", QStringLiteral("builtin-mic"), 0, 2, true},
        {"built-in mic, bluetooth output", QStringLiteral("builtin-mic"), 0, 3, false},
        {"usb headset both ways", QStringLiteral("usb-headset"), 0, 5, true},
        {"usb headset in, built-in out", QStringLiteral("usb-headset"), 0, 2, false},
        {"same handle for both", QStringLiteral("usb-headset"), 0, 4, true},
        {"default input built in", QStringLiteral("default"), 1, 2, true},
        {"default input unknown", QStringLiteral("default"), 0, 2, false},
        {"no default output", QStringLiteral("builtin-mic"), 0, 0, false},
        {"selected device gone", QStringLiteral("unplugged"), 1, 2, false},
        {"unreadable transport", QStringLiteral("odd"), 0, 2, false},
    };
    // One manager serves all the rows without a refresh, so the defaults must be read from the
    // hardware at each query and not remembered from construction.
    auto manager = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.defaultInput = c.defaultInput;
        hardware.defaultOutput = c.defaultOutput;
        manager->setSelectedDeviceID(c.selection);
        EXPECT_EQ(manager->isVoiceProcessingRouteLikelyCompatible(), c.expected);
    }
}

TEST_F(AudioDeviceManagerTest, StaleSelectionStaysAfterRefresh)
{
    // The hardware is empty, so this id matches no device. Neither construction nor the refresh
    // may replace it with the default.
    prefs.setString(prefkey::SelectedMicrophoneID, QStringLiteral("unplugged"));
    auto manager = make();
    manager->refreshDevices();
    EXPECT_EQ(manager->selectedDeviceID(), QStringLiteral("unplugged"));
}

TEST(AudioDeviceApply, AppliesOnlyWhatIsNeeded)
{
    FakeAudioBackend backend;
    struct Case {
        const char* name;
        std::optional<std::uint32_t> device;
        std::optional<std::uint32_t> current;
        bool setWorks;
        bool expected;
        bool expectSet;
    };
    // The first two rows succeed although setting a device would fail, which shows that no switch
    // was needed. An unreadable current device cannot be taken as a match, so the switch is made.
    const Case cases[] = {
        {"system default leaves the input alone", std::nullopt, 0u, false, true, false},
        {"already on the device", 5u, 5u, false, true, false},
        {"switches the device", 5u, 2u, true, true, true},
        {"unreadable current device", 5u, std::nullopt, true, true, true},
        {"device gone", 5u, 2u, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngineScript script;
        script.currentDevice = c.current;
        script.setDeviceSucceeds = c.setWorks;
        backend.setScript(script);
        backend.clearLog();
        auto engine = backend.createEngine();
        EXPECT_EQ(AudioDeviceManager::applyDevice(c.device, *engine), c.expected);
        const auto log = backend.log();
        // Each row that names a device uses 5, so one log entry serves for all. The attempt is
        // logged even when it fails, as the last row expects.
        EXPECT_EQ(std::find(log.begin(), log.end(), "device:5") != log.end(), c.expectSet);
    }
}

} // namespace
} // namespace kelto::test
