#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelto {

// How a device is attached; only "built in" matters to the route rule.
enum class AudioTransport { builtIn, usb, bluetooth, virtualDevice, other };

// The sound server's device list, queried property by property so that each query may fail on
// its own. A device handle is a nonzero number; 0 means "none" (PulseAudio: handle = source or
// sink index + 1, so that index 0 stays usable). Input devices are capture sources without
// monitors. Calls may come from any thread and may block briefly.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    // Every device handle, in the server's order; nullopt when the enumeration fails.
    virtual std::optional<std::vector<std::uint32_t>> deviceHandles() = 0;
    // Number of input streams (channels count as one stream); nullopt when the query fails.
    virtual std::optional<int> inputStreamCount(std::uint32_t device) = 0;
    // Display name (PulseAudio: the description); nullopt when unreadable.
    virtual std::optional<QString> deviceName(std::uint32_t device) = 0;
    // Stable unique identifier across launches (PulseAudio: the source name); nullopt when unreadable.
    virtual std::optional<QString> deviceUID(std::uint32_t device) = 0;
    // The server's default input and output device; 0 when unknown.
    virtual std::uint32_t defaultInputDevice() = 0;
    virtual std::uint32_t defaultOutputDevice() = 0;
    // nullopt for handle 0 or when the query fails. PulseAudio: built in when device.form_factor is
    // "internal" or device.bus is "pci".
    virtual std::optional<AudioTransport> transportType(std::uint32_t device) = 0;
    // Whether an input and an output handle belong to one physical device (Core Audio: equal
    // handles; PulseAudio: the same card).
    virtual bool isSameDevice(std::uint32_t input, std::uint32_t output) { return input != 0 && input == output; }
};

} // namespace kelto
