/*
 * Answers audio hardware queries from a device table the test fills. Each per-device query looks
 * its handle up in `devices`, and an unknown handle gives the same nullopt as a known device whose
 * field is unset. `order` is kept beside the map because the map sorts by handle, while the list
 * must come back as the test added it.
 */
#pragma once

#include "platform/AudioHardware.h"

#include <map>

namespace kelto::test {

// A scripted device list. Absent fields make the matching query fail.
class FakeAudioHardware final : public AudioHardware {
public:
    struct Device {
        // A default Device has one input stream, but its name, UID and transport queries fail
        // until those fields are set.
        std::optional<int> inputStreams = 1; // nullopt: the query fails
        std::optional<QString> name;
        std::optional<QString> uid;
        std::optional<AudioTransport> transport;
        int card = 0; // devices with the same nonzero card are one physical device
    };

    bool enumerationFails = false;
    std::vector<std::uint32_t> order;
    std::map<std::uint32_t, Device> devices;
    std::uint32_t defaultInput = 0;
    std::uint32_t defaultOutput = 0;

    void add(std::uint32_t handle, Device device)
    {
        // Adding a handle again lists it twice, while the map keeps only the latest description.
        order.push_back(handle);
        devices[handle] = std::move(device);
    }

    std::optional<std::vector<std::uint32_t>> deviceHandles() override
    {
        // A failed enumeration is nullopt, which differs from an empty list: that one means it
        // worked and found nothing.
        if (enumerationFails)
            return std::nullopt;
        return order;
    }
    std::optional<int> inputStreamCount(std::uint32_t device) override
    {
        auto it = devices.find(device);
        return it == devices.end() ? std::nullopt : it->second.inputStreams;
    }
    std::optional<QString> deviceName(std::uint32_t device) override
    {
        auto it = devices.find(device);
        return it == devices.end() ? std::nullopt : it->second.name;
    }
    std::optional<QString> deviceUID(std::uint32_t device) override
    {
        auto it = devices.find(device);
        return it == devices.end() ? std::nullopt : it->second.uid;
    }
    std::uint32_t defaultInputDevice() override { return defaultInput; }
    std::uint32_t defaultOutputDevice() override { return defaultOutput; }
    std::optional<AudioTransport> transportType(std::uint32_t device) override
    {
        auto it = devices.find(device);
        return it == devices.end() ? std::nullopt : it->second.transport;
    }
    bool isSameDevice(std::uint32_t input, std::uint32_t output) override
    {
        // The base class rule is asked first; the card comparison can only add matches.
        if (AudioHardware::isSameDevice(input, output))
            return true;
        auto in = devices.find(input);
        auto out = devices.find(output);
        // Handles 5 and 9 both on card 2 match, but two devices left at card 0 do not, as 0 means
        // no card was given.
        return in != devices.end() && out != devices.end() && in->second.card != 0 &&
            in->second.card == out->second.card;
    }
};

} // namespace kelto::test
