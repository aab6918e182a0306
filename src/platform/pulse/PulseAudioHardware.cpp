/*
 * Answers questions about the sound server's devices by handle. A handle is split into its
 * source-or-sink bit and its server index, device() fetches the matching entry, and the accessors
 * read what they need from it. Nothing is cached, so an answer reflects the server at the time of
 * the call, and device() comes back empty for one that has gone.
 */
#include "platform/pulse/PulseAudioHardware.h"

#include "platform/pulse/PulseConnection.h"

namespace kelto::pulse {

// The first match wins: a USB device whose form factor is internal counts as built in.
AudioTransport transportOf(const PulseDevice& device)
{
    if (device.formFactor == QLatin1String("internal") || device.bus == QLatin1String("pci"))
        return AudioTransport::builtIn;
    if (device.bus == QLatin1String("usb"))
        return AudioTransport::usb;
    if (device.bus == QLatin1String("bluetooth"))
        return AudioTransport::bluetooth;
    if (device.bus.isEmpty())
        return AudioTransport::virtualDevice;
    return AudioTransport::other;
}

PulseAudioHardware::PulseAudioHardware(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection))
{
}

// Handle 1 asks for source 0, and 0x80000001 for sink 0.
std::optional<PulseDevice> PulseAudioHardware::device(std::uint32_t handle)
{
    if (handle == 0 || !connection_)
        return std::nullopt;
    return PulseHandle::isSink(handle) ? connection_->sinkByIndex(PulseHandle::index(handle))
                                       : connection_->sourceByIndex(PulseHandle::index(handle));
}

// An empty optional means the server gave no answer, unlike an empty list, which is an answer
// without microphones.
std::optional<std::vector<std::uint32_t>> PulseAudioHardware::deviceHandles()
{
    if (!connection_)
        return std::nullopt;
    const auto sources = connection_->sources();
    if (!sources)
        return std::nullopt;
    std::vector<std::uint32_t> handles;
    for (const PulseDevice& source : *sources) {
        if (!source.isMonitor)
            handles.push_back(PulseHandle::forSource(source.index));
    }
    return handles;
}

std::optional<int> PulseAudioHardware::inputStreamCount(std::uint32_t handle)
{
    const auto found = device(handle);
    if (!found)
        return std::nullopt;
    // A sink, or the monitor of one, is not a microphone.
    return PulseHandle::isSink(handle) || found->isMonitor ? 0 : 1;
}

std::optional<QString> PulseAudioHardware::deviceName(std::uint32_t handle)
{
    const auto found = device(handle);
    if (!found || found->description.isEmpty())
        return std::nullopt;
    return found->description;
}

std::optional<QString> PulseAudioHardware::deviceUID(std::uint32_t handle)
{
    const auto found = device(handle);
    if (!found || found->name.isEmpty())
        return std::nullopt;
    return found->name;
}

// The server names its default but a handle needs the index, hence a second lookup. Zero stands
// for no default or no answer.
std::uint32_t PulseAudioHardware::defaultInputDevice()
{
    const auto defaults = connection_ ? connection_->serverDefaults() : std::nullopt;
    if (!defaults)
        return 0;
    const auto source = connection_->sourceByName(defaults->defaultSource);
    return source ? PulseHandle::forSource(source->index) : 0;
}

std::uint32_t PulseAudioHardware::defaultOutputDevice()
{
    const auto defaults = connection_ ? connection_->serverDefaults() : std::nullopt;
    if (!defaults)
        return 0;
    const auto sink = connection_->sinkByName(defaults->defaultSink);
    return sink ? PulseHandle::forSink(sink->index) : 0;
}

std::optional<AudioTransport> PulseAudioHardware::transportType(std::uint32_t handle)
{
    const auto found = device(handle);
    if (!found)
        return std::nullopt;
    return transportOf(*found);
}

bool PulseAudioHardware::isSameDevice(std::uint32_t input, std::uint32_t output)
{
    if (input == 0 || output == 0)
        return false;
    if (input == output)
        return true;
    // A headset's microphone and speaker are one source and one sink of the same card.
    const auto in = device(input);
    const auto out = device(output);
    // Devices without a card all carry PA_INVALID_INDEX, so two unrelated virtual devices would
    // compare equal without the check on the input's card.
    return in && out && in->card != PA_INVALID_INDEX && in->card == out->card;
}

} // namespace kelto::pulse
