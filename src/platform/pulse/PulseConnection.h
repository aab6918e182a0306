#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelto::pulse {

// What Kelto needs to know of one PulseAudio source or sink.
struct PulseDevice {
    std::uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString description;
    bool isMonitor = false;
    std::uint32_t card = PA_INVALID_INDEX;
    pa_sample_spec sampleSpec = {};
    pa_channel_map channelMap = {};
    QString formFactor;  // device.form_factor
    QString bus;         // device.bus
    QString deviceClass; // device.class
};

struct PulseServerDefaults {
    QString defaultSource;
    QString defaultSink;
};

// One connection to the sound server on a threaded main loop, shared by the device queries and
// every capture stream. Queries block the calling thread for one server round trip; they must
// not be made from the main loop's own thread (its callbacks).
class PulseConnection {
public:
    // `server` is a server address as PULSE_SERVER takes it; empty: the session's own server.
    static std::shared_ptr<PulseConnection> create(const QString& clientName, const QString& server = QString());
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the main-loop lock for its scope.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    // Connects (again, after the server went away) when needed. Call with the lock held.
    bool ensureReadyLocked();
    // Takes the lock itself.
    bool ensureReady();
    // Whether the connection is up now; never connects. Takes the lock.
    bool isReady();
    // Why the last connection attempt failed (a PA_ERR_* code; 0 before any failure). Takes the lock.
    int lastConnectError();

    // Waits for `operation` to complete and releases it. Call with the lock held.
    bool waitLocked(pa_operation* operation);
    // Waits on the main loop's condition (lock held) until its next signal.
    void waitSignalLocked();
    void signal();

    pa_context* context() const { return context_; }
    int lastError() const;

    // Server queries; nullopt when the server does not answer or the device does not exist.
    std::optional<std::vector<PulseDevice>> sources();
    std::optional<PulseDevice> sourceByIndex(std::uint32_t index);
    std::optional<PulseDevice> sourceByName(const QString& name);
    std::optional<PulseDevice> sinkByIndex(std::uint32_t index);
    std::optional<PulseDevice> sinkByName(const QString& name);
    std::optional<PulseServerDefaults> serverDefaults();

private:
    using DeviceQuery = std::function<pa_operation*(pa_context*, void* query)>;
    std::optional<std::vector<PulseDevice>> listDevices(const DeviceQuery& start);
    std::optional<PulseDevice> deviceByName(const QString& name, bool sink);

    PulseConnection() = default;
    bool connectLocked();
    void dropContextLocked();

    QString clientName_;
    QByteArray server_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    int connectError_ = 0;
};

} // namespace kelto::pulse
