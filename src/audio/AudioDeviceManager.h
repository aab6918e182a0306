#pragma once

#include "platform/AudioHardware.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace kelto {

class AudioEngine;
class SerialQueue;
class PreferencesStore;
class Scheduler;

// One microphone the user can pick. "default" stands for whatever the sound server uses.
struct AudioInputDevice {
    QString id;
    QString name;
    std::optional<std::uint32_t> deviceID;

    bool operator==(const AudioInputDevice&) const = default;
};

size_t qHash(const AudioInputDevice& device, size_t seed = 0) noexcept;

inline const QString kDefaultInputDeviceID = QStringLiteral("default");

// The microphones on offer, the persisted choice, and whether the route suits voice processing.
// Main thread, except refreshDevices (any thread) and applyDevice (the audio-engine thread).
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    AudioDeviceManager(PreferencesStore& defaults, AudioHardware& hardware, Scheduler& scheduler,
                       QObject* parent = nullptr);
    // Waits for a background refresh under way.
    ~AudioDeviceManager() override;

    const QVector<AudioInputDevice>& availableInputDevices() const { return availableInputDevices_; }
    QString selectedDeviceID() const { return selectedDeviceID_; }
    // Persists and announces a changed choice; the same value again does nothing.
    void setSelectedDeviceID(const QString& id);

    // Rebuilds the list from the hardware. Entry 0 is always the system-default entry.
    void refreshDevices();
    // The same on a worker thread of the manager's own, for the main thread: the list changes
    // (availableInputDevicesChanged) once the sound server has answered.
    void refreshDevicesInBackground();

    // Voice processing is trusted only when microphone and speaker are one device, or both
    // are built in.
    bool isVoiceProcessingRouteLikelyCompatible() const;

    // What a microphone start needs to know of `selection`, from a fresh list (which is
    // published as refreshDevices does). Asks the hardware only, so any thread may call it: the
    // recorder calls it on the audio-engine thread, where a slow sound server holds up nobody.
    struct InputRoute {
        bool available = true; // false: a chosen microphone is not in the list
        std::optional<std::uint32_t> deviceID;
        bool voiceProcessingCompatible = false; // asked only when `askRoute`
    };
    InputRoute resolveRoute(const QString& selection, bool askRoute);

    // Points `engine`'s input at `deviceID`; absent means the system default and leaves it alone.
    static bool applyDevice(std::optional<std::uint32_t> deviceID, AudioEngine& engine);

signals:
    void availableInputDevicesChanged();
    void selectedDeviceIDChanged();

private:
    QVector<AudioInputDevice> queryDevices() const;
    bool routeCompatible(const QString& selection, const QVector<AudioInputDevice>& devices) const;
    void publish(QVector<AudioInputDevice> devices);

    PreferencesStore& defaults_;
    AudioHardware& hardware_;
    Scheduler& scheduler_;
    std::thread::id mainThread_;
    QVector<AudioInputDevice> availableInputDevices_;
    QString selectedDeviceID_;
    std::unique_ptr<SerialQueue> queries_; // made by the first background refresh
};

} // namespace kelto
