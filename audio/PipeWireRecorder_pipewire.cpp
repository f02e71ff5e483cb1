#include "audio/PipeWireRecorder_pipewire.h"

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// A server that takes longer than this to connect or to set a stream up is
// treated as failing rather than waited for without end.
constexpr int kSetupTimeoutMs = 5000;
// How long a pause or a resume is waited for. The graph follows within a
// cycle or two; a stream that is not linked yet never does, and is not
// broken for that.
constexpr int kActiveTimeoutMs = 200;
// Enough rounds to take in a burst of news; each round dispatches all that is ready.
constexpr int kNewsRounds = 8;

uint32_t codeOf(int res)
{
    return uint32_t(res < 0 ? -res : (res != 0 ? res : EIO));
}

void ensureLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace

// The connection's loop lives as long as the recorder: wake() signals it
// from any thread, and a wait with no stream sleeps in it.
PipeWireRecorder::PipeWireRecorder(std::function<void()> onLost) : onLost_(std::move(onLost))
{
    ensureLibrary();
    loop_ = pw_loop_new(nullptr);
    // Nothing to do when it fires: the wait checks woken_.
    if (loop_)
        wakeEvent_ = pw_loop_add_event(
            loop_, [](void *, uint64_t) {}, nullptr);
}

PipeWireRecorder::~PipeWireRecorder()
{
    {
        Guard lock(mutex_);
        disconnectLocked();
    }
    if (loop_) {
        if (wakeEvent_)
            pw_loop_destroy_source(loop_, wakeEvent_);
        pw_loop_destroy(loop_);
    }
}

// A time-out of 0 still takes in whatever has arrived, without waiting. The
// data loop is the one waited in: it holds the stream's cycles and watches the
// connection's loop, which is run from there when it has something.
template <typename Done> bool PipeWireRecorder::runUntil(Done done, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (bool first = true; !done(); first = false) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0 && !first)
            return false;
        pw_loop *loop = dataLoop_ ? dataLoop_ : loop_;
        if (!loop)
            return false;
        const int ms = int(std::max<long long>(0, (left + 999) / 1000));
        const int res = pw_loop_iterate(loop, ms);
        if (res < 0 && res != -EINTR)
            return false;
    }
    return true;
}

void PipeWireRecorder::takeInNews()
{
    for (int i = 0; loop_ && i < kNewsRounds && pw_loop_iterate(loop_, 0) > 0; ++i) {
    }
}

// The context's data loop would run on a thread of the library's; it is
// stopped before anything is put on it, and the reader runs it instead.
bool PipeWireRecorder::connectLocked(StepFailure &failure)
{
    disconnectLocked();
    auto failed = [&](const char *step, int res) {
        failure = {step, codeOf(res)};
        disconnectLocked();
        return false;
    };
    if (!loop_ || !wakeEvent_)
        return failed("pw_loop_new", -ENOMEM);
    context_ = pw_context_new(loop_, pw_properties_new(PW_KEY_APP_NAME, "QZuMusicKyrexPlug", nullptr),
                              0);
    if (!context_)
        return failed("pw_context_new", -errno);
    pw_data_loop *data = pw_context_get_data_loop(context_);
    pw_data_loop_stop(data);
    dataLoop_ = pw_data_loop_get_loop(data);
    loopReady_ = pw_loop_add_io(
        dataLoop_, pw_loop_get_fd(loop_), SPA_IO_IN, false,
        [](void *self, int, uint32_t) {
            static_cast<PipeWireRecorder *>(self)->takeInNews();
        },
        this);
    if (!loopReady_)
        return failed("pw_loop_add_io", -errno);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_)
        return failed("pw_context_connect", -errno);
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.done = &PipeWireRecorder::onCoreDone;
        e.error = &PipeWireRecorder::onCoreError;
        return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &events, this);
    connectionBroken_ = false;
    // Sequence numbers start again on every connection.
    doneSeq_ = -1;
    return true;
}

void PipeWireRecorder::disconnectLocked()
{
    closeLocked();
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (loopReady_) {
        pw_loop_destroy_source(dataLoop_, loopReady_);
        loopReady_ = nullptr;
    }
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
        dataLoop_ = nullptr;
    }
    connectionBroken_ = false;
}

bool PipeWireRecorder::sinkPresentLocked(const std::string &name)
{
    struct Query {
        const std::string *name;
        bool found = false;
    } query{&name};
    pw_registry *registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (!registry)
        return false;
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = [](void *data, uint32_t, uint32_t, const char *type, uint32_t,
                      const spa_dict *props) {
            auto *q = static_cast<Query *>(data);
            if (!props || !type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0)
                return;
            const char *mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
            const char *nodeName = spa_dict_lookup(props, PW_KEY_NODE_NAME);
            if (mediaClass && nodeName && std::strcmp(mediaClass, "Audio/Sink") == 0 &&
                *q->name == nodeName)
                q->found = true;
        };
        return e;
    }();
    spa_hook listener{};
    pw_registry_add_listener(registry, &listener, &events, &query);
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    runUntil([&] { return doneSeq_ == seq || connectionBroken_; }, kSetupTimeoutMs);
    spa_hook_remove(&listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
    return query.found && doneSeq_ == seq;
}

bool PipeWireRecorder::open(const RecordRequest &request, StepFailure &failure)
{
    Guard lock(mutex_);
    closeLocked();
    auto failed = [&](const char *step, int res) {
        failure = {step, codeOf(res)};
        return false;
    };
    if ((!core_ || connectionBroken_) && !connectLocked(failure))
        return false;
    if (!sinkPresentLocked(request.sink))
        return failed("pw_registry", connectionBroken_ ? -EPIPE : -ENOENT);

    frameBytes_ = 4 * size_t(request.channels);
    periodFrames_ = request.rate / uint32_t(request.periodsPerSecond);
    packets_.reset(periodFrames_ * frameBytes_,
                   periodFrames_ * frameBytes_ * size_t(request.bufferPeriods));

    pw_properties *props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME,
        "QZuMusicKyrexPlug", PW_KEY_NODE_NAME, "QZuMusicKyrexPlug", PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT,
        request.sink.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", request.fragmentFrames, request.rate);
    stream_ = pw_stream_new(core_, "Loopback", props);
    if (!stream_)
        return failed("pw_stream_new", -errno);
    hasStream_ = true;
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &PipeWireRecorder::onStreamState;
        e.process = &PipeWireRecorder::onProcess;
        return e;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &events, this);

    uint8_t buffer[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = request.rate;
    info.channels = request.channels;
    const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT |
                                       (reading_ ? 0 : PW_STREAM_FLAG_INACTIVE));
    const int res = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    if (res < 0)
        return failed("pw_stream_connect", res);
    runUntil(
        [this] {
            return state_ == PW_STREAM_STATE_PAUSED || state_ == PW_STREAM_STATE_STREAMING ||
                   state_ == PW_STREAM_STATE_ERROR || connectionBroken_;
        },
        kSetupTimeoutMs);
    if (state_ != PW_STREAM_STATE_PAUSED && state_ != PW_STREAM_STATE_STREAMING)
        return failed("pw_stream_connect", connectionBroken_ ? -EPIPE : -ETIMEDOUT);
    died_ = false;
    started_ = true;
    return true;
}

void PipeWireRecorder::close()
{
    Guard lock(mutex_);
    closeLocked();
}

void PipeWireRecorder::disconnect()
{
    Guard lock(mutex_);
    disconnectLocked();
}

void PipeWireRecorder::closeLocked()
{
    started_ = false;
    if (!stream_)
        return;
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
    hasStream_ = false;
    state_ = PW_STREAM_STATE_UNCONNECTED;
    wasConnected_ = false;
    packets_.clear();
    // Sends the request now: nothing may run the loop for a long while.
    takeInNews();
}

bool PipeWireRecorder::streamingLocked() const
{
    return stream_ && !died_;
}

bool PipeWireRecorder::died()
{
    if (!reading_) {
        Guard lock(mutex_);
        takeInNews();
    }
    return started_ && died_;
}

bool PipeWireRecorder::waitForPacket(int timeoutMs)
{
    Guard lock(mutex_);
    auto readable = [this] { return streamingLocked() && packets_.ready(); };
    if (readable())
        return true;
    runUntil([&] { return woken_.exchange(false) || readable(); }, timeoutMs);
    return readable();
}

bool PipeWireRecorder::getBuffer(const uint8_t *&data, uint32_t &frames)
{
    data = nullptr;
    frames = 0;
    Guard lock(mutex_);
    if (!streamingLocked())
        return true;
    data = packets_.packet();
    if (data)
        frames = uint32_t(periodFrames_);
    return true;
}

void PipeWireRecorder::releaseBuffer(uint32_t frames)
{
    Guard lock(mutex_);
    if (frames != 0)
        packets_.release();
}

void PipeWireRecorder::wake()
{
    woken_ = true;
    // Made with the recorder and kept until its end; signalling an event is
    // safe from any thread.
    if (wakeEvent_)
        pw_loop_signal_event(loop_, wakeEvent_);
}

bool PipeWireRecorder::setReading(bool reading, StepFailure &failure)
{
    Guard lock(mutex_);
    reading_ = reading;
    if (!stream_ || died_)
        return true;
    if (reading) {
        // Audio from before the pause is stale.
        takeInNews();
        packets_.clearBehindSilence();
    }
    const int res = pw_stream_set_active(stream_, reading);
    if (res < 0) {
        failure = {"pw_stream_set_active", codeOf(res)};
        lost();
        return false;
    }
    const pw_stream_state wanted = reading ? PW_STREAM_STATE_STREAMING : PW_STREAM_STATE_PAUSED;
    runUntil([&] { return state_ == wanted || died_; }, kActiveTimeoutMs);
    if (reading)
        packets_.clearBehindSilence();
    return true;
}

void PipeWireRecorder::lost()
{
    if (started_ && !died_.exchange(true) && onLost_)
        onLost_();
}

void PipeWireRecorder::onCoreDone(void *data, uint32_t id, int seq)
{
    if (id == PW_ID_CORE)
        static_cast<PipeWireRecorder *>(data)->doneSeq_ = seq;
}

// An error on the core itself with a broken pipe is the server gone; errors
// on the stream's own objects reach the stream's state.
void PipeWireRecorder::onCoreError(void *data, uint32_t id, int, int res, const char *)
{
    auto *self = static_cast<PipeWireRecorder *>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        self->connectionBroken_ = true;
        self->lost();
    }
}

void PipeWireRecorder::onStreamState(void *data, pw_stream_state, pw_stream_state state,
                                     const char *)
{
    auto *self = static_cast<PipeWireRecorder *>(data);
    self->state_ = state;
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
        self->wasConnected_ = true;
    if (state == PW_STREAM_STATE_ERROR ||
        (state == PW_STREAM_STATE_UNCONNECTED && self->wasConnected_))
        self->lost();
}

// Runs on the reader's thread, inside its wait: the cycle's audio is copied
// into the queue and the buffer goes straight back.
void PipeWireRecorder::onProcess(void *data)
{
    auto *self = static_cast<PipeWireRecorder *>(data);
    pw_buffer *buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer)
        return;
    const spa_buffer *spa = buffer->buffer;
    if (self->reading_ && spa->n_datas > 0) {
        const spa_data &d = spa->datas[0];
        if (d.data && d.chunk) {
            const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            const uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
            self->packets_.append(static_cast<const uint8_t *>(d.data) + offset, size);
        }
    }
    pw_stream_queue_buffer(self->stream_, buffer);
}
