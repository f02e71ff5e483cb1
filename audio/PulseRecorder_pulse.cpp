#include "audio/PulseRecorder_pulse.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// A server that takes longer than this to connect or to open a stream is
// treated as failing rather than waited for without end.
constexpr int kSetupTimeoutMs = 5000;
// Corking is waited for, so that every packet recorded before it is in hand
// (and thrown away) when reading starts again.
constexpr int kCorkTimeoutMs = 200;
// Enough rounds to take in a burst of news; each round dispatches all that is ready.
constexpr int kNewsRounds = 8;

} // namespace

PulseRecorder::PulseRecorder(std::function<void()> onLost)
    : onLost_(std::move(onLost)), loop_(pa_mainloop_new())
{
}

PulseRecorder::~PulseRecorder()
{
    {
        Guard lock(mutex_);
        disconnectLocked();
    }
    if (loop_)
        pa_mainloop_free(loop_);
}

// A time-out of 0 still takes in whatever has arrived, without waiting.
template <typename Done> bool PulseRecorder::runUntil(Done done, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (bool first = true; !done(); first = false) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 && !first)
            return false;
        left = std::max(left, std::chrono::microseconds(0));
        if (pa_mainloop_prepare(loop_, int(left.count())) < 0 || pa_mainloop_poll(loop_) < 0)
            return false;
        pa_mainloop_dispatch(loop_);
    }
    return true;
}

bool PulseRecorder::runOperation(pa_operation *op, int timeoutMs)
{
    if (!op)
        return false;
    runUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

void PulseRecorder::takeInNews()
{
    for (int i = 0; loop_ && i < kNewsRounds && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
    }
}

uint32_t PulseRecorder::errnoLocked() const
{
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
    return uint32_t(code != 0 ? code : PA_ERR_TIMEOUT);
}

// The server is never spawned: one that is not running is found again by the
// backend's watch once it is back.
bool PulseRecorder::connectLocked()
{
    disconnectLocked();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "QZuMusicKyrexPlug");
    if (!context_)
        return false;
    pa_context_set_state_callback(context_, &PulseRecorder::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    runUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        kSetupTimeoutMs);
    contextWasReady_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
    return contextWasReady_;
}

void PulseRecorder::disconnectLocked()
{
    closeLocked();
    if (!context_)
        return;
    contextWasReady_ = false;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseRecorder::open(const std::string &source, const pa_sample_spec &spec,
                         int periodsPerSecond, int bufferPeriods, StepFailure &failure)
{
    Guard lock(mutex_);
    closeLocked();
    auto failed = [&](const char *step, uint32_t code) {
        failure = {step, code};
        return false;
    };
    if (!loop_)
        return failed(LoopbackStep::ActivateClient, PA_ERR_INTERNAL);
    const bool connected = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!connected && !connectLocked())
        return failed(LoopbackStep::ActivateClient, errnoLocked());
    stream_ = pa_stream_new(context_, "Loopback", &spec, nullptr);
    if (!stream_)
        return failed(LoopbackStep::ActivateClient, errnoLocked());
    hasStream_ = true;
    frameBytes_ = pa_frame_size(&spec);
    periodFrames_ = spec.rate / uint32_t(periodsPerSecond);
    assembly_.assign(periodFrames_ * frameBytes_, 0);
    pa_stream_set_state_callback(stream_, &PulseRecorder::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseRecorder::onStreamRead, this);

    const uint32_t period = uint32_t(pa_bytes_per_second(&spec) / uint32_t(periodsPerSecond));
    pa_buffer_attr attr{};
    attr.maxlength = period * uint32_t(bufferPeriods);
    attr.fragsize = period;
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // A stream that may not move dies with its sink instead of being moved
    // to some other source, perhaps a microphone.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
        return failed(LoopbackStep::Initialize, errnoLocked());
    runUntil(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kSetupTimeoutMs);
    if (!streamReadyLocked())
        return failed(LoopbackStep::Initialize, errnoLocked());
    if (!runOperation(pa_stream_cork(stream_, reading_ ? 0 : 1, nullptr, nullptr), kSetupTimeoutMs))
        return failed(LoopbackStep::Start, errnoLocked());
    died_ = false;
    started_ = true;
    return true;
}

void PulseRecorder::close()
{
    Guard lock(mutex_);
    closeLocked();
}

void PulseRecorder::disconnect()
{
    Guard lock(mutex_);
    disconnectLocked();
}

void PulseRecorder::closeLocked()
{
    started_ = false;
    if (!stream_)
        return;
    dropPeekedLocked();
    ready_ = false;
    queued_ = 0;
    assembled_ = 0;
    handingAssembly_ = false;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    hasStream_ = false;
    // Sends the request now: nothing may run the loop for a long while.
    takeInNews();
}

bool PulseRecorder::streamReadyLocked() const
{
    return stream_ && ready_;
}

bool PulseRecorder::died()
{
    if (!reading_) {
        Guard lock(mutex_);
        takeInNews();
    }
    return started_ && died_;
}

// Runs the loop here until a packet is waiting: the packet's arrival wakes
// this thread directly. The stream's state and queue are followed through its
// callbacks rather than asked for, since every call into the library costs a
// system call here.
bool PulseRecorder::waitForPacket(int timeoutMs)
{
    Guard lock(mutex_);
    auto readable = [this] {
        return streamReadyLocked() && pendingBytesLocked() >= periodFrames_ * frameBytes_;
    };
    if (readable())
        return true;
    runUntil([&] { return woken_.exchange(false) || readable(); }, timeoutMs);
    return readable();
}

// A whole period is handed out where the server's fragment holds one from the
// current position; a period that spans fragments is gathered into a buffer of
// our own first, so every packet is one period, as the analysis expects.
bool PulseRecorder::getBuffer(const uint8_t *&data, uint32_t &frames)
{
    data = nullptr;
    frames = 0;
    Guard lock(mutex_);
    if (!streamReadyLocked())
        return true;
    const size_t periodBytes = periodFrames_ * frameBytes_;
    while (assembled_ < periodBytes) {
        if (peekOffset_ >= peekBytes_ && !peekNextLocked())
            return true; // the rest of the period has not come yet
        const size_t left = peekBytes_ - peekOffset_;
        if (assembled_ == 0 && left >= periodBytes) {
            handingAssembly_ = false;
            data = peekData_ + peekOffset_;
            frames = uint32_t(periodFrames_);
            return true;
        }
        const size_t take = std::min(left, periodBytes - assembled_);
        std::memcpy(assembly_.data() + assembled_, peekData_ + peekOffset_, take);
        assembled_ += take;
        peekOffset_ += take;
        if (peekOffset_ >= peekBytes_)
            dropPeekedLocked();
    }
    handingAssembly_ = true;
    data = assembly_.data();
    frames = uint32_t(periodFrames_);
    return true;
}

// Peeks the next fragment of recorded data, skipping holes.
bool PulseRecorder::peekNextLocked()
{
    for (;;) {
        const void *chunk = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &chunk, &bytes) < 0 || bytes == 0) {
            queued_ = 0;
            return false;
        }
        queued_ -= std::min(queued_, bytes);
        if (chunk) {
            peekData_ = static_cast<const uint8_t *>(chunk);
            peekBytes_ = bytes;
            peekOffset_ = 0;
            return true;
        }
        pa_stream_drop(stream_); // a hole in the recording
    }
}

void PulseRecorder::releaseBuffer(uint32_t frames)
{
    Guard lock(mutex_);
    const size_t bytes = size_t(frames) * frameBytes_;
    if (!handingAssembly_) {
        if (peekData_) {
            peekOffset_ = std::min(peekBytes_, peekOffset_ + bytes);
            if (peekOffset_ >= peekBytes_)
                dropPeekedLocked();
        }
        return;
    }
    const size_t used = std::min(bytes, assembled_);
    std::memmove(assembly_.data(), assembly_.data() + used, assembled_ - used);
    assembled_ -= used;
    handingAssembly_ = false;
}

size_t PulseRecorder::pendingBytesLocked() const
{
    return assembled_ + (peekBytes_ - peekOffset_) + queued_;
}

void PulseRecorder::dropPeekedLocked()
{
    if (stream_ && peekData_)
        pa_stream_drop(stream_);
    peekData_ = nullptr;
    peekBytes_ = peekOffset_ = 0;
}

// Throws away everything recorded so far.
void PulseRecorder::discardQueuedLocked()
{
    dropPeekedLocked();
    assembled_ = 0;
    handingAssembly_ = false;
    for (;;) {
        const void *chunk = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &chunk, &bytes) < 0 || bytes == 0)
            break;
        pa_stream_drop(stream_);
    }
    queued_ = 0;
}

// The library counts the fragment that is still peeked as well.
void PulseRecorder::onStreamRead(pa_stream *, size_t bytes, void *data)
{
    auto *self = static_cast<PulseRecorder *>(data);
    const size_t peeked = self->peekData_ ? self->peekBytes_ : 0;
    self->queued_ = bytes > peeked ? bytes - peeked : 0;
}

void PulseRecorder::wake()
{
    woken_ = true;
    if (loop_)
        pa_mainloop_wakeup(loop_);
}

void PulseRecorder::setReading(bool reading)
{
    Guard lock(mutex_);
    reading_ = reading;
    if (!streamReadyLocked())
        return;
    if (!reading) {
        runOperation(pa_stream_cork(stream_, 1, nullptr, nullptr), kCorkTimeoutMs);
        return;
    }
    // Audio from before the pause is stale. The requests go out with the
    // reader's first wait.
    takeInNews();
    discardQueuedLocked();
    if (pa_operation *op = pa_stream_flush(stream_, nullptr, nullptr))
        pa_operation_unref(op);
    if (pa_operation *op = pa_stream_cork(stream_, 0, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseRecorder::lost()
{
    if (started_ && !died_.exchange(true) && onLost_)
        onLost_();
}

void PulseRecorder::onContextState(pa_context *c, void *data)
{
    auto *self = static_cast<PulseRecorder *>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && self->contextWasReady_) {
        self->contextWasReady_ = false;
        self->lost();
    }
}

void PulseRecorder::onStreamState(pa_stream *s, void *data)
{
    auto *self = static_cast<PulseRecorder *>(data);
    const pa_stream_state_t state = pa_stream_get_state(s);
    self->ready_ = state == PA_STREAM_READY;
    if (!PA_STREAM_IS_GOOD(state))
        self->lost();
}
