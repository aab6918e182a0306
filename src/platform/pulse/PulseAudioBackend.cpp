/*
 * Records from a PulseAudio source and hands the audio to a tap in blocks of fixed size. start()
 * connects a record stream; from then on onStreamRead() runs on PulseAudio's thread and passes the
 * captured data to deliver(), which sends it through the voice processor, if there is one, and the
 * block cutter to the tap. Both threads share the stream, tap and cutters under the connection's
 * main-loop lock. The tap's format and block size must be set before start().
 */
#include "platform/pulse/PulseAudioBackend.h"

#include "platform/pulse/PulseAudioHardware.h"
#include "support/Messages.h"

#include <QLoggingCategory>

namespace kelto::pulse {

namespace {

Q_LOGGING_CATEGORY(lcCapture, "org.kelto.Kelto.Capture")

// The seam's codes are the server's own.
static_assert(long{kPulseModuleInitFailed} == long{PA_ERR_MODINITFAILED} &&
              long{kPulseNotSupported} == long{PA_ERR_NOTSUPPORTED} && long{kPulseIO} == long{PA_ERR_IO} &&
              long{kPulseBusy} == long{PA_ERR_BUSY});

} // namespace

PulseAudioEngine::PulseAudioEngine(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

PulseAudioEngine::~PulseAudioEngine() { reset(); }

std::optional<PlatformError> PulseAudioEngine::setVoiceProcessingEnabled(bool enabled)
{
    // The stream's format is known only at start; a format the library refuses fails there.
    voiceProcessing_ = enabled;
    return std::nullopt;
}

// A failed lookup is not cached, so the next call asks again. A default found once is kept until
// setCurrentDevice() or reset(), even if the server's default changes.
const PulseDevice* PulseAudioEngine::source() const
{
    if (!source_ && connection_ && !chosenDevice_) {
        if (const auto defaults = connection_->serverDefaults())
            source_ = connection_->sourceByName(defaults->defaultSource);
    }
    return source_ ? &*source_ : nullptr;
}

std::optional<std::uint32_t> PulseAudioEngine::currentDevice() const
{
    // Until a source is chosen the stream follows the server's default wherever it goes, so it
    // is bound to no device, even while the default happens to be the one wanted.
    if (!chosenDevice_ || !source_)
        return std::nullopt;
    return PulseHandle::forSource(source_->index);
}

// Looks the source up before storing anything, so a failure leaves the earlier choice in place. A
// running stream stays on its source; the new one counts from the next start().
bool PulseAudioEngine::setCurrentDevice(std::uint32_t device)
{
    if (!connection_ || device == 0 || PulseHandle::isSink(device))
        return false;
    auto found = connection_->sourceByIndex(PulseHandle::index(device));
    if (!found)
        return false;
    source_ = std::move(found);
    chosenDevice_ = true;
    return true;
}

AudioStreamFormat PulseAudioEngine::outputFormat() const
{
    const PulseDevice* device = source();
    if (!device || !pa_sample_spec_valid(&device->sampleSpec))
        return {};
    return {double(device->sampleSpec.rate), int(device->sampleSpec.channels), true};
}

AudioStreamFormat PulseAudioEngine::inputFormat() const { return outputFormat(); }

void PulseAudioEngine::installTap(int frames, const AudioStreamFormat& format, TapCallback callback)
{
    PulseConnection::Lock lock(*connection_);
    tap_ = std::move(callback);
    tapFrames_ = frames;
    tapFormat_ = format;
}

// Once this returns, no tap call is under way, because PulseAudio's thread runs its callbacks with
// the same lock held. The tap itself must not call this: the lock may not be taken on that thread.
void PulseAudioEngine::removeTap()
{
    PulseConnection::Lock lock(*connection_);
    tap_ = nullptr;
}

PlatformError PulseAudioEngine::pulseError(const QString& what) const
{
    const int code = connection_->lastError();
    return {kPulseAudioErrorDomain, code, what + QStringLiteral(": ") + QString::fromUtf8(pa_strerror(code))};
}

std::optional<PlatformError> PulseAudioEngine::start()
{
    if (!tapFormat_.isUsable() || tapFrames_ <= 0)
        return PlatformError{kPulseAudioErrorDomain, PA_ERR_INVALID, QStringLiteral("No capture format was set.")};
    const int rate = int(tapFormat_.sampleRate);
    const int channels = tapFormat_.channelCount;

    PulseConnection::Lock lock(*connection_);
    // Goes first because ensureReadyLocked() may release the lock while it waits, and may replace
    // the context the old stream belongs to.
    disconnectLocked();
    if (!connection_->ensureReadyLocked())
        return pulseError(QStringLiteral("The sound server is not available"));

    // The cutters and the processor have to be complete before the stream connects: the wait for
    // its state releases the lock, and read callbacks may then arrive before start() returns.
    processor_.reset();
    processorChunks_.reset();
    if (voiceProcessing_) {
        auto processor = std::make_unique<WebRtcVoiceProcessor>();
        if (auto error = processor->initialize(rate, channels))
            return error;
        processorChunks_ = std::make_unique<FrameReblocker>(processor->chunkFrames(), channels);
        chunkScratch_.assign(std::size_t(processor->chunkFrames()) * std::size_t(channels), 0.0f);
        processor_ = std::move(processor);
    }
    tapBlocks_ = std::make_unique<FrameReblocker>(tapFrames_, channels);

    pa_sample_spec sampleFormat = {PA_SAMPLE_FLOAT32LE, std::uint32_t(rate), std::uint8_t(channels)};
    pa_channel_map map;
    const PulseDevice* device = source_ ? &*source_ : nullptr;
    // The map must have as many channels as the sample format, so the source's own map serves only
    // when the counts agree. Otherwise the library's default layout is used.
    if (device && device->channelMap.channels == channels)
        map = device->channelMap;
    else
        pa_channel_map_init_extend(&map, std::uint8_t(channels), PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(connection_->context(), "Dictation", &sampleFormat, &map);
    if (!stream_)
        return pulseError(QStringLiteral("The capture stream could not be created"));
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_read_callback(stream_, onStreamRead, this);

    // A fragment of one tap buffer; without latency adjustment the server grants it as asked.
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    // Stereo float frames take 8 bytes, so a tap of 1024 frames asks for fragments of 8192 bytes.
    attr.fragsize = std::uint32_t(pa_frame_size(&sampleFormat) * std::size_t(tapFrames_));
    // A chosen microphone must not silently become another one when it disappears: the stream
    // ends and the recording notices the silence. The default input follows the server.
    const pa_stream_flags_t flags = chosenDevice_ ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS;
    // A null name makes the stream follow the server's default. A default cached in source_ is
    // therefore not named here; it only lends its channel map.
    const QByteArray name = device && chosenDevice_ ? device->name.toUtf8() : QByteArray();
    if (pa_stream_connect_record(stream_, name.isEmpty() ? nullptr : name.constData(), &attr, flags) < 0) {
        const PlatformError error = pulseError(msg::audio::microphoneNotOpened);
        disconnectLocked();
        return error;
    }
    pa_stream_state_t state = pa_stream_get_state(stream_);
    // onStreamState() ends the wait, but so does any other signal on the shared loop, hence the
    // state is read again.
    while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
        connection_->waitSignalLocked();
        state = pa_stream_get_state(stream_);
    }
    if (state != PA_STREAM_READY) {
        const PlatformError error = pulseError(msg::audio::microphoneNotOpened);
        disconnectLocked();
        return error;
    }
    qCDebug(lcCapture) << "capturing from" << pa_stream_get_device_name(stream_) << rate << "Hz," << channels
                       << "channels, voice processing" << bool(processor_);
    return std::nullopt;
}

void PulseAudioEngine::onStreamState(pa_stream* stream, void* self)
{
    auto* engine = static_cast<PulseAudioEngine*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        qCInfo(lcCapture) << "capture stream ended:" << pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
    engine->connection_->signal();
}

void PulseAudioEngine::onStreamRead(pa_stream* stream, std::size_t, void* self)
{
    auto* engine = static_cast<PulseAudioEngine*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is skipped: the tap only sees audio that was captured.
        if (data)
            engine->deliver(static_cast<const float*>(data),
                            bytes / sizeof(float) / std::size_t(engine->tapFormat_.channelCount));
        // Holes are dropped as well; otherwise the next peek would return the same one again.
        pa_stream_drop(stream);
    }
}

void PulseAudioEngine::deliver(const float* interleaved, std::size_t frames)
{
    if (!tap_ || !tapBlocks_)
        return;
    const int channels = tapFormat_.channelCount;
    const double rate = tapFormat_.sampleRate;
    const auto toTap = [this, channels, rate](const float* block, int blockFrames) {
        if (tap_)
            tap_(AudioBufferView{block, blockFrames, channels, rate, true});
    };
    if (!processor_) {
        tapBlocks_->push(interleaved, frames, toTap);
        return;
    }
    // Two cuts in a row: chunks for the processor, then blocks for the tap. With chunks of 480
    // frames and a tap of 1024, the third chunk brings the total to 1440 frames, so one block goes
    // out and 416 frames wait for the next chunk.
    processorChunks_->push(interleaved, frames, [this, &toTap](const float* chunk, int chunkFrames) {
        // The chunk may point into the stream's read-only memory: process a copy.
        std::copy(chunk, chunk + chunkScratch_.size(), chunkScratch_.begin());
        processor_->processChunk(chunkScratch_.data());
        tapBlocks_->push(chunkScratch_.data(), std::size_t(chunkFrames), toTap);
    });
}

// The caller holds the lock. Callbacks come off before the disconnect, so the engine is not called
// for the stream's own ending. Samples short of a full block are discarded, not handed to the tap.
void PulseAudioEngine::disconnectLocked()
{
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    if (tapBlocks_)
        tapBlocks_->clear();
}

void PulseAudioEngine::stop()
{
    if (!connection_)
        return;
    PulseConnection::Lock lock(*connection_);
    disconnectLocked();
}

// Forgets the source and the tap but keeps the voice-processing setting and the tap format.
void PulseAudioEngine::reset()
{
    if (!connection_)
        return;
    PulseConnection::Lock lock(*connection_);
    disconnectLocked();
    tap_ = nullptr;
    tapBlocks_.reset();
    processor_.reset();
    processorChunks_.reset();
    source_.reset();
    chosenDevice_ = false;
}

std::unique_ptr<AudioEngine> PulseAudioBackend::createEngine()
{
    if (!connection_)
        return nullptr;
    return std::make_unique<PulseAudioEngine>(connection_);
}

} // namespace kelto::pulse
