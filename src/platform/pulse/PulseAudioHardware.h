#pragma once

#include "platform/AudioHardware.h"

#include <memory>

namespace kelto::pulse {

class PulseConnection;
struct PulseDevice;

// Device handles: a capture source is its index + 1; a sink is its index + 1 with the high bit
// set, so sources and sinks with the same server index never share a handle.
struct PulseHandle {
    static constexpr std::uint32_t kSinkBit = 0x80000000u;
    static std::uint32_t forSource(std::uint32_t index) { return index + 1; }
    static std::uint32_t forSink(std::uint32_t index) { return (index + 1) | kSinkBit; }
    static bool isSink(std::uint32_t handle) { return (handle & kSinkBit) != 0; }
    static std::uint32_t index(std::uint32_t handle) { return (handle & ~kSinkBit) - 1; }
};

// Built in when the device says it is internal or sits on the PCI bus; USB and Bluetooth by
// their bus; a device without a bus (pipes, null sinks, network) counts as virtual.
AudioTransport transportOf(const PulseDevice& device);

// The sound server's capture sources without their monitors, the defaults and device
// properties. Every call is one blocking round trip to the server.
class PulseAudioHardware final : public AudioHardware {
public:
    explicit PulseAudioHardware(std::shared_ptr<PulseConnection> connection);

    std::optional<std::vector<std::uint32_t>> deviceHandles() override;
    std::optional<int> inputStreamCount(std::uint32_t device) override;
    std::optional<QString> deviceName(std::uint32_t device) override;
    std::optional<QString> deviceUID(std::uint32_t device) override;
    std::uint32_t defaultInputDevice() override;
    std::uint32_t defaultOutputDevice() override;
    std::optional<AudioTransport> transportType(std::uint32_t device) override;
    bool isSameDevice(std::uint32_t input, std::uint32_t output) override;

private:
    std::optional<PulseDevice> device(std::uint32_t handle);

    std::shared_ptr<PulseConnection> connection_;
};

} // namespace kelto::pulse
