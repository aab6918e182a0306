/*
 * Queries the sound hardware for microphones, keeps the list and the persisted choice, and judges
 * whether an input and output suit voice processing. A query runs on the thread that asks for it,
 * and publish() brings the result to the main thread, where the stored list is replaced.
 * resolveRoute() answers from the list it has just queried, so it never reads the stored one off
 * the main thread.
 */
#include "audio/AudioDeviceManager.h"

#include "platform/AudioBackend.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"
#include "support/SerialQueue.h"

#include <QHash>

#include <algorithm>

namespace kelto {

// Covers the same three fields as operator==, so equal devices hash alike. has_value() goes in as
// well because an absent handle and handle 0 are unequal.
size_t qHash(const AudioInputDevice& device, size_t seed) noexcept
{
    return ::qHashMulti(seed, device.id, device.name, device.deviceID.has_value(), device.deviceID.value_or(0));
}

AudioDeviceManager::AudioDeviceManager(PreferencesStore& defaults, AudioHardware& hardware, Scheduler& scheduler,
                                       QObject* parent)
    : QObject(parent), defaults_(defaults), hardware_(hardware), scheduler_(scheduler),
      mainThread_(std::this_thread::get_id()), selectedDeviceID_(prefread::selectedMicrophoneID(defaults))
{
    // Runs on the constructing thread, which mainThread_ has just recorded, so publish() stores
    // the list directly and it is filled when the constructor returns.
    refreshDevices();
}

AudioDeviceManager::~AudioDeviceManager() = default; // the queue joins its worker first

void AudioDeviceManager::refreshDevicesInBackground()
{
    if (!queries_)
        queries_ = std::make_unique<SerialQueue>("Velarin.audio-devices");
    queries_->async([this] { refreshDevices(); });
}

void AudioDeviceManager::setSelectedDeviceID(const QString& id)
{
    if (id == selectedDeviceID_)
        return;
    // Stored before the signal, so a slot that reads selectedDeviceID() sees the new choice. The
    // id is not checked against the list; resolveRoute() reports a microphone that is absent.
    selectedDeviceID_ = id;
    defaults_.setString(prefkey::SelectedMicrophoneID, id);
    emit selectedDeviceIDChanged();
}

QVector<AudioInputDevice> AudioDeviceManager::queryDevices() const
{
    QVector<AudioInputDevice> devices;
    devices.append({kDefaultInputDeviceID, QStringLiteral("System Default Microphone"), std::nullopt});

    if (const auto handles = hardware_.deviceHandles()) {
        for (const std::uint32_t handle : *handles) {
            // Devices that offer no input, or whose stream count cannot be read, stay off the
            // list.
            const auto streams = hardware_.inputStreamCount(handle);
            if (!streams || *streams <= 0)
                continue;
            const QString number = QString::number(handle);
            const auto name = hardware_.deviceName(handle);
            const auto uid = hardware_.deviceUID(handle);
            // The handle fills in for a missing UID or name: handle 57 with neither becomes id
            // "57", called "Microphone 57".
            devices.append({uid && !uid->isEmpty() ? *uid : number,
                            name && !name->isEmpty() ? *name : QStringLiteral("Microphone ") + number, handle});
        }
    }
    return devices;
}

void AudioDeviceManager::refreshDevices() { publish(queryDevices()); }

AudioDeviceManager::InputRoute AudioDeviceManager::resolveRoute(const QString& selection, bool askRoute)
{
    QVector<AudioInputDevice> devices = queryDevices();
    InputRoute route;
    for (const AudioInputDevice& device : devices) {
        if (device.id == selection) {
            route.deviceID = device.deviceID;
            break;
        }
    }
    // The default entry matches in the loop too but has no handle, so it is recognised by its id.
    // Its absent deviceID later makes applyDevice() leave the engine's input alone.
    route.available = selection == kDefaultInputDeviceID || route.deviceID.has_value();
    // Must come before publish(), which takes the list away by move.
    if (route.available && askRoute)
        route.voiceProcessingCompatible = routeCompatible(selection, devices);
    publish(std::move(devices));
    return route;
}

void AudioDeviceManager::publish(QVector<AudioInputDevice> devices)
{
    if (std::this_thread::get_id() == mainThread_) {
        // An unchanged list is not announced. The comparison includes the order, so the same
        // devices in another order count as a change.
        if (devices != availableInputDevices_) {
            availableInputDevices_ = std::move(devices);
            emit availableInputDevicesChanged();
        }
        return;
    }
    // On another thread the manager must outlive this call: a caller that refreshes from a worker
    // stops that worker before the manager goes (the composition root keeps it to the end).
    scheduler_.post(this, [this, devices = std::move(devices)]() mutable { publish(std::move(devices)); });
}

bool AudioDeviceManager::isVoiceProcessingRouteLikelyCompatible() const
{
    return routeCompatible(selectedDeviceID_, availableInputDevices_);
}

bool AudioDeviceManager::routeCompatible(const QString& selection, const QVector<AudioInputDevice>& devices) const
{
    std::uint32_t input = 0;
    if (selection == kDefaultInputDeviceID) {
        input = hardware_.defaultInputDevice();
    } else {
        const auto it =
            std::find_if(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.id == selection; });
        if (it == devices.end() || !it->deviceID)
            return false;
        input = *it->deviceID;
    }
    // The partner is the default output, whichever microphone is selected.
    const std::uint32_t output = hardware_.defaultOutputDevice();
    const auto inputTransport = input ? hardware_.transportType(input) : std::nullopt;
    const auto outputTransport = output ? hardware_.transportType(output) : std::nullopt;

    // Handle 0 means no device. Checked before isSameDevice(), so that two missing devices are
    // never compared as one.
    if (input == 0 || output == 0)
        return false;
    if (hardware_.isSameDevice(input, output))
        return true;
    // A built-in microphone with built-in speakers passes; a USB microphone with built-in speakers
    // does not. An unknown transport never equals builtIn, so it fails as well.
    if (inputTransport == AudioTransport::builtIn)
        return outputTransport == AudioTransport::builtIn;
    return false;
}

bool AudioDeviceManager::applyDevice(std::optional<std::uint32_t> deviceID, AudioEngine& engine)
{
    if (!deviceID)
        return true;
    if (engine.currentDevice() == *deviceID)
        return true;
    return engine.setCurrentDevice(*deviceID);
}

} // namespace kelto
