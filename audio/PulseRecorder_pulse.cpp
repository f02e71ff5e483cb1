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
// After the usual fragments are asked for again, packets need whole periods
// until a fragment of about that size comes, or at most this many fragments.
constexpr int kSettlingFragments = 8;

} // namespace

PulseRecorder::PulseRecorder(std::function<void()> onLost) : onLost_(std::move(onLost)) {}

PulseRecorder::~PulseRecorder()
{
    {
        Guard lock(mutex_);
        disconnectLocked();
    }
}

// A time-out of 0 still takes in whatever has arrived, without waiting. Each
// turn of the loop takes in one message of the connection (on PipeWire's pulse
// server a fragment is two: its header and its audio), so the loop goes on
// past the time-out for as long as a turn found something to do; stopping
// after one turn would leave the audio of every frame's pause behind in the
// socket, the keys falling ever further behind the music until the server
// throws the excess away.
template <typename Done> bool PulseRecorder::runUntil(Done done, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (bool busy = true; !done();) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 && !busy)
            return false;
        left = std::max(left, std::chrono::microseconds(0));
        const int dispatched = loop_.iterate(left.count());
        if (dispatched < 0)
            return false;
        busy = dispatched > 0;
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
    for (int i = 0; loop_.isValid() && i < kNewsRounds && loop_.iterate(0) > 0; ++i) {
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
    context_ = pa_context_new(loop_.api(), "QZuMusicKyrexPlug");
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
                         int periodsPerSecond, int bufferPeriods, uint32_t fragmentFrames,
                         uint32_t restFragmentFrames, bool letGoWhilePaused, StepFailure &failure)
{
    Guard lock(mutex_);
    closeLocked();
    auto failed = [&](const char *step, uint32_t code) {
        failure = {step, code};
        return false;
    };
    if (!loop_.isValid())
        return failed("eventfd", PA_ERR_INTERNAL);
    const bool connected = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
    if (!connected && !connectLocked())
        return failed("pa_context_connect", errnoLocked());
    stream_ = pa_stream_new(context_, "Loopback", &spec, nullptr);
    if (!stream_)
        return failed("pa_stream_new", errnoLocked());
    hasStream_ = true;
    frameBytes_ = pa_frame_size(&spec);
    periodFrames_ = spec.rate / uint32_t(periodsPerSecond);
    packets_.reset(periodFrames_ * frameBytes_,
                   periodFrames_ * frameBytes_ * size_t(bufferPeriods));
    pa_stream_set_state_callback(stream_, &PulseRecorder::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseRecorder::onStreamRead, this);

    const uint32_t period = uint32_t(pa_bytes_per_second(&spec) / uint32_t(periodsPerSecond));
    attr_ = pa_buffer_attr{};
    attr_.maxlength = period * uint32_t(bufferPeriods);
    attr_.fragsize = std::min(attr_.maxlength, fragmentFrames * uint32_t(frameBytes_));
    attr_.tlength = attr_.prebuf = attr_.minreq = uint32_t(-1);
    restFragmentBytes_ =
        restFragmentFrames == 0
            ? 0
            : std::min(attr_.fragsize,
                       std::max(restFragmentFrames * uint32_t(frameBytes_), (period + 1) / 2));
    letGoWhilePaused_ = letGoWhilePaused;
    asked_ = reading_ ? Fragments::Usual : corkedFragments();
    settlingFragments_ = 0;
    const pa_buffer_attr attr = bufferAttr(asked_);
    // A stream that may not move dies with its sink instead of being moved
    // to some other source, perhaps a microphone.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
        return failed("pa_stream_connect_record", errnoLocked());
    runUntil(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        kSetupTimeoutMs);
    if (!streamReadyLocked())
        return failed("pa_stream_connect_record", errnoLocked());
    if (!runOperation(pa_stream_cork(stream_, reading_ ? 0 : 1, nullptr, nullptr), kSetupTimeoutMs))
        return failed("pa_stream_cork", errnoLocked());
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
    ready_ = false;
    queued_ = 0;
    packets_.clear();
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
    auto readable = [this] { return streamReadyLocked() && packets_.ready(queued_); };
    if (readable())
        return true;
    runUntil([&] { return woken_.exchange(false) || readable(); }, timeoutMs);
    return readable();
}

// Every fragment the server hands over is copied into our own queue and
// dropped at once, and packets are handed out from that queue. A fragment that
// stayed peeked while the loop runs would be fatal: when the connection dies,
// the library waits for every block it lent out to be given back before it
// lets go of the server's memory, and the thread that holds the block is the
// one waiting. Copying 10 ms of audio costs far less than the wake-up that
// brought it.
bool PulseRecorder::getBuffer(const uint8_t *&data, uint32_t &frames)
{
    data = nullptr;
    frames = 0;
    Guard lock(mutex_);
    if (!streamReadyLocked())
        return true;
    while (takeFragmentLocked()) {
    }
    data = packets_.packet();
    if (data)
        frames = uint32_t(periodFrames_);
    // The first packet after a rest is in hand: the usual fragments again.
    if (data && asked_ == Fragments::Rest) {
        askFragmentsLocked(Fragments::Usual);
        settlingFragments_ = kSettlingFragments;
    }
    return true;
}

// Short fragments only while nothing plays: a stream paused with music
// playing would have the server record every other recorder's audio in them
// too. A rest keeps the usual ones where there is no rest size: its stream
// must be ready to read again at once.
PulseRecorder::Fragments PulseRecorder::corkedFragments() const
{
    if (resting_)
        return restFragmentBytes_ != 0 ? Fragments::Rest : Fragments::Usual;
    return letGoWhilePaused_ ? Fragments::Paused : Fragments::Usual;
}

pa_buffer_attr PulseRecorder::bufferAttr(Fragments fragments) const
{
    pa_buffer_attr attr = attr_;
    if (fragments == Fragments::Rest)
        attr.fragsize = restFragmentBytes_;
    else if (fragments == Fragments::Paused)
        // The buffer and no more: after the server's default (2 s) PulseAudio
        // sent nothing for over a second once the stream was flushed and
        // uncorked, and after twice the buffer it started late.
        attr.fragsize = attr.maxlength;
    return attr;
}

void PulseRecorder::askFragmentsLocked(Fragments fragments)
{
    asked_ = fragments;
    const pa_buffer_attr attr = bufferAttr(fragments);
    if (pa_operation *op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr))
        pa_operation_unref(op);
}

// Copies the next fragment of recorded data into the queue and gives it back
// to the library; holes are skipped. False when none is waiting.
bool PulseRecorder::takeFragmentLocked()
{
    for (;;) {
        const void *chunk = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &chunk, &bytes) < 0 || bytes == 0) {
            queued_ = 0;
            return false;
        }
        queued_ -= std::min(queued_, bytes);
        if (chunk)
            packets_.append(static_cast<const uint8_t *>(chunk), bytes);
        if (chunk && settlingFragments_ > 0 &&
            (4 * bytes >= 3 * periodFrames_ * frameBytes_ || --settlingFragments_ == 0)) {
            settlingFragments_ = 0;
            packets_.setWholePeriods(false);
        }
        pa_stream_drop(stream_);
        if (chunk)
            return true;
    }
}

void PulseRecorder::releaseBuffer(uint32_t frames)
{
    Guard lock(mutex_);
    if (frames != 0)
        packets_.release();
}

// Throws away everything recorded so far.
void PulseRecorder::discardQueuedLocked()
{
    // The stream is float, so zero bytes are silence: the first fragment of
    // at least half a period after a pause gives a packet at once (the
    // analysis reads its newest end), not a period later.
    packets_.clearBehindSilence();
    for (;;) {
        const void *chunk = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &chunk, &bytes) < 0 || bytes == 0)
            break;
        pa_stream_drop(stream_);
    }
    queued_ = 0;
}

// Nothing is ever left peeked, so the count is all waiting audio.
void PulseRecorder::onStreamRead(pa_stream *, size_t bytes, void *data)
{
    static_cast<PulseRecorder *>(data)->queued_ = bytes;
}

void PulseRecorder::wake()
{
    woken_ = true;
    loop_.wakeUp();
}

bool PulseRecorder::setReading(LoopbackBackend::ReadMode mode, StepFailure &failure)
{
    using ReadMode = LoopbackBackend::ReadMode;
    const bool reading = mode == ReadMode::Read;
    Guard lock(mutex_);
    const bool wasReading = reading_.exchange(reading);
    resting_ = mode == ReadMode::Rest;
    if (!streamReadyLocked() || died_)
        return true;
    if (reading) {
        // Audio from before the pause is stale.
        takeInNews();
        discardQueuedLocked();
        if (pa_operation *op = pa_stream_flush(stream_, nullptr, nullptr))
            pa_operation_unref(op);
        // Before the uncork: the first fragment comes in the usual size.
        if (asked_ == Fragments::Paused)
            askFragmentsLocked(Fragments::Usual);
        // Short fragments would give a packet each; whole periods only,
        // the first packet after the pause aside.
        packets_.setWholePeriods(asked_ == Fragments::Rest);
        settlingFragments_ = 0;
    } else if (const Fragments corked = corkedFragments(); corked != asked_) {
        askFragmentsLocked(corked);
    }
    if (!reading && !wasReading) {
        // Already corked (a stop while resting): only the fragments change.
        takeInNews();
        return true;
    }
    // Waited for: a pause that did not happen would leave the server pushing
    // audio that nobody reads, and a resume that did not would leave the keys
    // dark however loud the music. A stream that died meanwhile is reported
    // as lost by its own callbacks.
    if (runOperation(pa_stream_cork(stream_, reading ? 0 : 1, nullptr, nullptr), kCorkTimeoutMs) ||
        died_)
        return true;
    failure = {"pa_stream_cork", errnoLocked()};
    lost();
    return false;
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
