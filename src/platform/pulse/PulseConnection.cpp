/*
 * Keeps one context to the sound server on a threaded main loop and turns the library's
 * asynchronous calls into blocking ones. A query takes the lock, makes sure the context is ready,
 * starts an operation and sleeps in waitLocked(); the callbacks run on the loop's thread, fill a
 * struct on the caller's stack and signal the loop to wake the caller. Waiting releases the lock,
 * which lets those callbacks run. Methods ending in Locked expect the caller to hold the lock, and
 * the blocking ones must not be called on the loop's own thread.
 */
#include "platform/pulse/PulseConnection.h"

#include <QLoggingCategory>

namespace kelto::pulse {

namespace {

Q_LOGGING_CATEGORY(lcPulse, "org.kelto.Kelto.PulseAudio")

constexpr pa_usec_t kConnectTimeoutUsec = 5 * PA_USEC_PER_SEC;
constexpr pa_usec_t kOperationTimeoutUsec = 5 * PA_USEC_PER_SEC;

QString property(pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The strings are copied because the library owns `info` and keeps it valid only during the
// callback.
template <typename Info>
PulseDevice deviceFrom(const Info* info, bool isMonitor)
{
    PulseDevice device;
    device.index = info->index;
    device.name = QString::fromUtf8(info->name ? info->name : "");
    device.description = QString::fromUtf8(info->description ? info->description : "");
    device.isMonitor = isMonitor;
    device.card = info->card;
    device.sampleSpec = info->sample_spec;
    device.channelMap = info->channel_map;
    device.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    device.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
    device.deviceClass = property(info->proplist, PA_PROP_DEVICE_CLASS);
    return device;
}

struct ListQuery {
    pa_threaded_mainloop* mainloop;
    std::vector<PulseDevice> devices;
};

// Runs once per source and once more with a nonzero `eol`: positive at the end, negative on an
// error such as an unknown index, which leaves the list empty.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* query = static_cast<ListQuery*>(userdata);
    if (eol == 0 && info)
        query->devices.push_back(deviceFrom(info, info->monitor_of_sink != PA_INVALID_INDEX));
    pa_threaded_mainloop_signal(query->mainloop, 0);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    auto* query = static_cast<ListQuery*>(userdata);
    if (eol == 0 && info)
        query->devices.push_back(deviceFrom(info, false));
    pa_threaded_mainloop_signal(query->mainloop, 0);
}

void onOperationState(pa_operation*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

void onContextState(pa_context*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

// Lives on the stack of the waiting function, so its timer has to be freed before that function
// returns.
struct ConnectTimeout {
    pa_threaded_mainloop* mainloop;
    bool expired = false;
};

void onConnectTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* timeout = static_cast<ConnectTimeout*>(userdata);
    timeout->expired = true;
    pa_threaded_mainloop_signal(timeout->mainloop, 0);
}

// A lookup by index or name yields at most one entry. A failed query and an unknown device both
// come out as nothing.
std::optional<PulseDevice> first(std::optional<std::vector<PulseDevice>> list)
{
    if (!list || list->empty())
        return std::nullopt;
    return list->front();
}

} // namespace

// Starts only the loop's thread; the server is first contacted when a caller needs a ready
// context. On failure the destructor cleans up whatever was made.
std::shared_ptr<PulseConnection> PulseConnection::create(const QString& clientName, const QString& server)
{
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    connection->clientName_ = clientName;
    connection->server_ = server.toUtf8();
    connection->mainloop_ = pa_threaded_mainloop_new();
    if (!connection->mainloop_ || pa_threaded_mainloop_start(connection->mainloop_) < 0)
        return nullptr;
    return connection;
}

PulseConnection::~PulseConnection()
{
    if (!mainloop_)
        return;
    {
        Lock lock(*this);
        dropContextLocked();
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so the inner block has
    // released it by now.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : mainloop_(connection.mainloop_)
{
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

void PulseConnection::dropContextLocked()
{
    if (!context_)
        return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// Replaces the old context, as a failed one cannot be connected again. A timer limits the wait to
// five seconds. The reason for a failure is left in connectError_, since the context that held it
// is dropped.
bool PulseConnection::connectLocked()
{
    dropContextLocked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, clientName_.toUtf8().constData());
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "org.kelto.Kelto");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
    context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), clientName_.toUtf8().constData(), props);
    pa_proplist_free(props);
    if (!context_) {
        connectError_ = PA_ERR_INTERNAL;
        return false;
    }
    pa_context_set_state_callback(context_, onContextState, mainloop_);
    // The session starts the sound server; a dictation tool must not spawn one of its own.
    const char* server = server_.isEmpty() ? nullptr : server_.constData();
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        connectError_ = pa_context_errno(context_);
        qCWarning(lcPulse) << "cannot connect to the sound server:" << pa_strerror(connectError_);
        dropContextLocked();
        return false;
    }
    ConnectTimeout timeout{mainloop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + kConnectTimeoutUsec, onConnectTimeout, &timeout);
    pa_context_state_t state = pa_context_get_state(context_);
    // Ends when the context is ready, has failed or has run out of time. A wake-up alone proves
    // nothing, because all users of the loop signal the same condition.
    while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) && !timeout.expired) {
        pa_threaded_mainloop_wait(mainloop_);
        state = pa_context_get_state(context_);
    }
    if (timer)
        api->time_free(timer);
    // The state decides, not the timer: a context that became ready just as time ran out is kept.
    if (state != PA_CONTEXT_READY) {
        connectError_ = timeout.expired ? int(PA_ERR_TIMEOUT) : pa_context_errno(context_);
        qCWarning(lcPulse) << "sound server not ready:" << pa_strerror(connectError_);
        dropContextLocked();
        return false;
    }
    connectError_ = 0;
    return true;
}

// Reconnects when the server has gone away since the last call. Streams created on the old context
// do not carry over to the new one.
bool PulseConnection::ensureReadyLocked()
{
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY)
        return true;
    return connectLocked();
}

bool PulseConnection::ensureReady()
{
    Lock lock(*this);
    return ensureReadyLocked();
}

bool PulseConnection::isReady()
{
    Lock lock(*this);
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

int PulseConnection::lastConnectError()
{
    Lock lock(*this);
    return connectError_;
}

// Takes over the caller's reference to `operation`; null means the request could not be issued.
// The state callback matters when the connection breaks: the operation is then cancelled without
// its result callback running, and this signal wakes the wait.
bool PulseConnection::waitLocked(pa_operation* operation)
{
    if (!operation)
        return false;
    pa_operation_set_state_callback(operation, onOperationState, mainloop_);
    // A server that stopped answering (suspended, hung) must not hold the caller for ever.
    ConnectTimeout timeout{mainloop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    pa_time_event* timer = context_
        ? pa_context_rttime_new(context_, pa_rtclock_now() + kOperationTimeoutUsec, onConnectTimeout, &timeout)
        : nullptr;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timeout.expired)
        pa_threaded_mainloop_wait(mainloop_);
    if (timer)
        api->time_free(timer);
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        qCWarning(lcPulse) << "the sound server did not answer within" << kOperationTimeoutUsec / PA_USEC_PER_SEC
                           << "seconds";
        pa_operation_cancel(operation); // its callback never runs after this
    }
    // False after a cancel, so callers do not read a partly filled result.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

// Releases the lock while it sleeps and holds it again on return, so state read before may have
// changed.
void PulseConnection::waitSignalLocked() { pa_threaded_mainloop_wait(mainloop_); }

// Needs the lock, which the loop's thread already holds inside a callback.
void PulseConnection::signal() { pa_threaded_mainloop_signal(mainloop_, 0); }

// After a failed connect the context is gone, so this reports a refused connection;
// lastConnectError() has the recorded reason.
int PulseConnection::lastError() const { return context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED; }

std::optional<std::vector<PulseDevice>> PulseConnection::listDevices(const DeviceQuery& start)
{
    Lock lock(*this);
    if (!ensureReadyLocked())
        return std::nullopt;
    // The query outlives its callbacks: waitLocked() returns only when the operation is done or
    // cancelled.
    ListQuery query{mainloop_, {}};
    if (!waitLocked(start(context_, &query)))
        return std::nullopt;
    return std::move(query.devices);
}

std::optional<std::vector<PulseDevice>> PulseConnection::sources()
{
    return listDevices([](pa_context* c, void* q) { return pa_context_get_source_info_list(c, onSourceInfo, q); });
}

std::optional<PulseDevice> PulseConnection::sourceByIndex(std::uint32_t index)
{
    return first(listDevices(
        [index](pa_context* c, void* q) { return pa_context_get_source_info_by_index(c, index, onSourceInfo, q); }));
}

std::optional<PulseDevice> PulseConnection::sourceByName(const QString& name) { return deviceByName(name, false); }

std::optional<PulseDevice> PulseConnection::sinkByIndex(std::uint32_t index)
{
    return first(listDevices(
        [index](pa_context* c, void* q) { return pa_context_get_sink_info_by_index(c, index, onSinkInfo, q); }));
}

std::optional<PulseDevice> PulseConnection::sinkByName(const QString& name) { return deviceByName(name, true); }

std::optional<PulseDevice> PulseConnection::deviceByName(const QString& name, bool sink)
{
    if (name.isEmpty())
        return std::nullopt;
    // Captured by reference below, which holds because listDevices() runs the lambda before it
    // returns.
    const QByteArray utf8 = name.toUtf8();
    return first(listDevices([&utf8, sink](pa_context* c, void* q) {
        return sink ? pa_context_get_sink_info_by_name(c, utf8.constData(), onSinkInfo, q)
                    : pa_context_get_source_info_by_name(c, utf8.constData(), onSourceInfo, q);
    }));
}

std::optional<PulseServerDefaults> PulseConnection::serverDefaults()
{
    Lock lock(*this);
    if (!ensureReadyLocked())
        return std::nullopt;
    struct Query {
        pa_threaded_mainloop* mainloop;
        std::optional<PulseServerDefaults> defaults;
    } query{mainloop_, std::nullopt};
    // `info` is null when the request failed; the operation still ends as done, so `defaults`
    // stays empty to tell the caller.
    auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<Query*>(userdata);
        if (info)
            q->defaults =
                PulseServerDefaults{QString::fromUtf8(info->default_source_name ? info->default_source_name : ""),
                                    QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "")};
        pa_threaded_mainloop_signal(q->mainloop, 0);
    };
    if (!waitLocked(pa_context_get_server_info(context_, callback, &query)))
        return std::nullopt;
    return query.defaults;
}

} // namespace kelto::pulse
