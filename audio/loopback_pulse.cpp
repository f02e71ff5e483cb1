// Loopback capture through the PulseAudio client library (PulseAudio itself or
// PipeWire's pulse server): a record stream on the monitor of the default sink
// in 32-bit float at the sink's rate and channels, 10 ms fragments, handed out
// one whole period at a time the way a Windows loopback stream hands out
// packets (PacketQueue cuts whatever the server delivers into periods).
//
// Two connections: this one, on a threaded main loop, follows the server
// (default sink, mute, loss and return), which costs nothing while nothing
// changes; the record stream has its own (PulseRecorder), run by the capture
// thread itself while it waits for packets, so capturing wakes one thread per
// packet instead of two.
//
// A stream on a named monitor stays on that sink, so a change of the default
// sink, the loss of the sink, or the server going away and coming back is
// reported as a default-device change; the capture object then reopens the
// stream on the new default sink's monitor. The name is taken from the sink's
// own record: "@DEFAULT_MONITOR@" means the microphone on some servers.
//
// Nothing is read while nothing plays: the notifier follows the default sink's
// streams (sink inputs), and while none of them is connected and running the
// capture thread corks the record stream and sleeps until one is. A corked
// stream costs the server nothing, so a sink that nothing plays to can rest
// (PipeWire suspends its graph).
//
// PulseAudio is asked for fragments of one packet (10 ms). PipeWire runs the
// whole graph of the sink at the quantum that the smallest request rounds
// down to, and 10 ms would make that 256 samples for everything that plays
// there: it is asked for 512 samples at 48 kHz (10.7 ms, at the sink's own
// rate the same time). The packets handed out stay 10 ms, each ending on the
// newest sample (what a fragment leaves over is dropped). PulseAudio has no
// such graph; its fragments come at the packets' pace but seldom hold exactly
// one packet, and a packet that repeats the end of the one before goes out
// rather than waiting for the next fragment. While the stream rests because
// nothing plays, PulseAudio is asked for fragments of half a packet, up to the
// first packet after the rest.
//
// A server that is not there (at start, or after it died) is watched for: the
// notifier tries again after 250 ms, then twice as long each time up to 2 s,
// and reports a default-device change once the server answers, so the stream
// opens without anyone asking. A failed attempt costs a refused connection.
// A server that takes connections but does not answer (stopped) is given up
// on after a few seconds each time and watched for in the same way.
//
// Errors are reported under the name of the library call that failed, with
// the library's error number as the code.
//
// The file is long but one idea, the loopback as the sound server sees it:
// the server, the default sink and its streams are followed by one connection
// whose callbacks share the backend's state; the record stream itself lives
// in PulseRecorder.
#include "audio/LoopbackBackend.h"
#include "audio/PulseRecorder_pulse.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodsPerSecond = 100; // 10 ms packets
constexpr uint32_t kFragmentFrames48k = 512;
constexpr uint32_t kFragmentRate = 48000;
constexpr int kBufferPeriods = 20; // client-side queue before old data is lost
constexpr auto kRecheckDelay = std::chrono::milliseconds(600);
constexpr auto kFirstReconnectDelay = std::chrono::milliseconds(250);
constexpr auto kLongestReconnectDelay = std::chrono::milliseconds(2000);
// The longest a connection or a query waits for the server. A server that
// takes the connection and then never answers (stopped, or hung) counts as
// not there: the watch tries again, ever less often, instead of one thread
// waiting for it without end.
constexpr pa_usec_t kServerTimeoutUs = 5 * PA_USEC_PER_SEC;

// Waits with the loop locked until done() holds or the server time-out has
// passed; false on time-out. The loop's own timer wakes the wait, since the
// threaded loop has no timed wait of its own.
template <typename Done> bool waitLocked(pa_threaded_mainloop *loop, pa_context *context, Done done)
{
    if (done())
        return true;
    struct Alarm {
        pa_threaded_mainloop *loop;
        bool rang = false;
    } alarm{loop};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
    pa_time_event *timer = pa_context_rttime_new(
        context, pa_rtclock_now() + kServerTimeoutUs,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
            auto *a = static_cast<Alarm *>(data);
            a->rang = true;
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.rang && timer)
        pa_threaded_mainloop_wait(loop);
    if (timer)
        api->time_free(timer);
    return done();
}

class PulseLoopback : public LoopbackBackend
{
public:
    PulseLoopback() : recorder_([this] { requestChange(); }) {}
    ~PulseLoopback() override;

    bool probe() override;
    bool initDeviceEnumerator(DeviceChangeHandler onDefaultChange) override;
    bool selectDefaultDevice() override;
    bool hasDevice() const override { return haveDevice_; }
    bool openCapture() override;
    void closeCapture() override;
    bool hasAudioClient() const override { return recorder_.hasStream(); }
    bool hasCaptureClient() const override { return recorder_.started(); }
    StreamFormat mixFormat() const override { return format_; }
    bool waitForPacket(int timeoutMs) override { return recorder_.waitForPacket(timeoutMs); }
    bool getBuffer(const uint8_t *&data, uint32_t &frames) override
    {
        return recorder_.getBuffer(data, frames);
    }
    void releaseBuffer(uint32_t frames) override { recorder_.releaseBuffer(frames); }
    bool isMuted() override { return muted_; }
    void wake() override;
    bool setReading(ReadMode mode, StepFailure &failure) override
    {
        return recorder_.setReading(mode, failure);
    }
    bool outputPlaying() override { return playing_; }
    void waitForPlaying(int timeoutMs) override;
    void shutdown() override;

private:
    class Lock
    {
    public:
        explicit Lock(pa_threaded_mainloop *loop) : loop_(loop)
        {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }

    private:
        pa_threaded_mainloop *loop_;
    };

    bool startLoop();
    bool connectContextLocked();
    void dropContextLocked();
    bool contextReadyLocked() const;
    bool waitOperationLocked(pa_operation *op);
    bool subscribeLocked();
    bool defaultSinkNameLocked(std::string &name);
    void countPlayingLocked();
    void setPlaying(bool playing);
    uint32_t errnoLocked() const;
    enum class StreamCheck { Fine, Reopen, OpenAgain, ServerGone };

    StreamCheck checkStream();
    void requestChange();
    void notifierLoop();

    static void onContextState(pa_context *c, void *self);
    static void onEvent(pa_context *c, pa_subscription_event_type_t t, uint32_t index, void *self);
    static void onServerInfo(pa_context *c, const pa_server_info *info, void *self);
    static void onSinkMute(pa_context *c, const pa_sink_info *info, int eol, void *self);

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    bool contextWasReady_ = false;
    bool haveDevice_ = false;
    std::string sinkName_;
    std::string triedName_; // default sink at the last selection, usable or not
    std::string monitorName_;
    uint32_t sinkIndex_ = PA_INVALID_INDEX;
    pa_sample_spec sinkSpec_{};
    StreamFormat format_;
    std::atomic<bool> muted_{false};
    std::atomic<bool> onPipeWire_{false}; // the server is PipeWire's pulse server

    // Something plays to the selected sink; true until the server has said
    // otherwise, so that a server that cannot tell is read all the time.
    std::atomic<bool> playing_{true};
    std::mutex playingMutex_;
    std::condition_variable playingWake_;
    bool playingWoken_ = false; // under playingMutex_
    bool tallyPlaying_ = false; // loop thread: a list being counted found one

    DeviceChangeHandler handler_;
    std::thread notifier_;
    std::mutex notifyMutex_;
    std::condition_variable notifyWake_;
    bool changePending_ = false;
    bool notifierStopping_ = false;
    // The server was found gone (or never there): once it answers again the
    // stream is reopened, whatever the default sink is called.
    std::atomic<bool> serverGone_{false};

    // Last, so that it goes first: its news still finds the members above.
    PulseRecorder recorder_;
};

PulseLoopback::~PulseLoopback()
{
    shutdown();
    recorder_.disconnect();
    if (!loop_)
        return;
    {
        Lock lock(loop_);
        dropContextLocked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool PulseLoopback::startLoop()
{
    if (loop_)
        return true;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
        if (loop_)
            pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return false;
    }
    return true;
}

bool PulseLoopback::contextReadyLocked() const
{
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

uint32_t PulseLoopback::errnoLocked() const
{
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
    return uint32_t(code != 0 ? code : PA_ERR_TIMEOUT);
}

// Connects a fresh context; the server is never spawned: one that is not
// running is found again by the notifier once it is back.
bool PulseLoopback::connectContextLocked()
{
    dropContextLocked();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "QZuMusicKyrexPlug");
    if (!context_)
        return false;
    pa_context_set_state_callback(context_, &PulseLoopback::onContextState, this);
    tallyPlaying_ = false; // a list cut short by the old connection's end
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    const bool settled = waitLocked(loop_, context_, [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
        // Never half-connected: a late answer must not leave a connection
        // without its subscription behind.
        pa_context_disconnect(context_);
        return false;
    }
    contextWasReady_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
    return contextWasReady_;
}

void PulseLoopback::dropContextLocked()
{
    if (!context_)
        return;
    contextWasReady_ = false;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseLoopback::waitOperationLocked(pa_operation *op)
{
    if (!op)
        return false;
    // An answer that comes after the time-out must not reach the caller's
    // query, which is gone by then.
    if (!waitLocked(loop_, context_,
                    [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }))
        pa_operation_cancel(op);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

bool PulseLoopback::subscribeLocked()
{
    pa_context_set_subscribe_callback(context_, &PulseLoopback::onEvent, this);
    const auto mask = pa_subscription_mask_t(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    pa_operation *op = pa_context_subscribe(
        context_, mask,
        [](pa_context *, int, void *self) {
            pa_threaded_mainloop_signal(static_cast<PulseLoopback *>(self)->loop_, 0);
        },
        this);
    return waitOperationLocked(op);
}

bool PulseLoopback::probe()
{
    if (!startLoop())
        return fail("pa_threaded_mainloop_start", PA_ERR_INTERNAL);
    {
        Lock lock(loop_);
        if (!connectContextLocked())
            return fail("pa_context_connect", errnoLocked());
    }
    const bool ok = selectDefaultDevice() && openCapture();
    recorder_.disconnect();
    Lock lock(loop_);
    dropContextLocked();
    haveDevice_ = false;
    return ok;
}

// The notifier runs from here on even when the server is not there yet: it
// keeps trying and reports the server's arrival as a device change.
bool PulseLoopback::initDeviceEnumerator(DeviceChangeHandler onDefaultChange)
{
    if (!startLoop())
        return fail("pa_threaded_mainloop_start", PA_ERR_INTERNAL);
    handler_ = std::move(onDefaultChange);
    if (!notifier_.joinable())
        notifier_ = std::thread([this] { notifierLoop(); });
    bool connected = false;
    {
        Lock lock(loop_);
        if (!connectContextLocked())
            fail("pa_context_connect", errnoLocked());
        else if (!subscribeLocked())
            fail("pa_context_subscribe", errnoLocked());
        else
            connected = true;
    }
    if (!connected) {
        serverGone_ = true;
        requestChange();
        return false;
    }
    return selectDefaultDevice();
}

// The server's default sink; false when the server did not answer. Called
// with the loop locked.
bool PulseLoopback::defaultSinkNameLocked(std::string &name)
{
    struct Query {
        pa_threaded_mainloop *loop;
        std::string name;
        bool pipewire = false;
    } query{loop_, {}};
    pa_operation *op = pa_context_get_server_info(
        context_,
        [](pa_context *, const pa_server_info *info, void *data) {
            auto *q = static_cast<Query *>(data);
            if (info && info->default_sink_name)
                q->name = info->default_sink_name;
            if (info && info->server_name)
                q->pipewire = std::strstr(info->server_name, "PipeWire") != nullptr;
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
    if (!waitOperationLocked(op))
        return false;
    name = query.name;
    onPipeWire_ = query.pipewire;
    return true;
}

bool PulseLoopback::selectDefaultDevice()
{
    if (!loop_)
        return fail("pa_threaded_mainloop_start", PA_ERR_CONNECTIONREFUSED);
    Lock lock(loop_);
    haveDevice_ = false;
    if (!contextReadyLocked()) {
        // The server went away and may be back: a new connection.
        if (!connectContextLocked())
            return fail("pa_context_connect", errnoLocked());
        if (!subscribeLocked())
            return fail("pa_context_subscribe", errnoLocked());
    }
    struct Query {
        PulseLoopback *self;
        std::string name;
        bool found = false;
    } query{this, {}};
    if (!defaultSinkNameLocked(query.name))
        return fail("pa_context_get_server_info", errnoLocked());
    triedName_ = query.name;
    if (query.name.empty())
        return fail("pa_context_get_server_info", PA_ERR_NOENTITY);

    pa_operation *op = pa_context_get_sink_info_by_name(
        context_, query.name.c_str(),
        [](pa_context *, const pa_sink_info *info, int, void *data) {
            auto *q = static_cast<Query *>(data);
            if (info) {
                q->found = true;
                q->self->sinkIndex_ = info->index;
                q->self->sinkSpec_ = info->sample_spec;
                q->self->monitorName_ = info->monitor_source_name ? info->monitor_source_name : "";
                q->self->muted_ = info->mute != 0;
            }
            pa_threaded_mainloop_signal(q->self->loop_, 0);
        },
        &query);
    if (!waitOperationLocked(op) || !query.found)
        return fail("pa_context_get_sink_info_by_name", PA_ERR_NOENTITY);
    sinkName_ = query.name;
    if (monitorName_.empty())
        monitorName_ = sinkName_ + ".monitor";
    haveDevice_ = true;
    // Not waited for: until the answer comes the stream is simply read.
    countPlayingLocked();
    return true;
}

// Counts the sink inputs that play to the selected sink: connected to it and
// not corked (PipeWire's pulse server calls a stream corked while its node is
// not running). The answer comes later, on the loop's thread; a server that
// does not answer leaves the last count in place.
void PulseLoopback::countPlayingLocked()
{
    pa_operation *op = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context *, const pa_sink_input_info *info, int eol, void *data) {
            // The server answers one list after the other, so one tally serves
            // every list asked for.
            auto *self = static_cast<PulseLoopback *>(data);
            if (info && info->sink == self->sinkIndex_ && !info->corked)
                self->tallyPlaying_ = true;
            if (eol == 0)
                return;
            if (eol > 0)
                self->setPlaying(self->tallyPlaying_);
            self->tallyPlaying_ = false;
        },
        this);
    if (op)
        pa_operation_unref(op);
}

void PulseLoopback::setPlaying(bool playing)
{
    if (playing_.exchange(playing) == playing || !playing)
        return;
    {
        std::lock_guard<std::mutex> lock(playingMutex_);
        playingWoken_ = true;
    }
    playingWake_.notify_all();
}

void PulseLoopback::waitForPlaying(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(playingMutex_);
    playingWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return playingWoken_ || playing_; });
    playingWoken_ = false;
}

void PulseLoopback::wake()
{
    {
        std::lock_guard<std::mutex> lock(playingMutex_);
        playingWoken_ = true;
    }
    playingWake_.notify_all();
    recorder_.wake();
}

bool PulseLoopback::openCapture()
{
    if (!haveDevice_)
        return false;
    closeCapture();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sinkSpec_.rate, sinkSpec_.channels};
    if (!pa_sample_spec_valid(&spec))
        return fail("pa_sample_spec_valid", PA_ERR_INVALID);
    format_ = {3, spec.channels, spec.rate, 32, uint16_t(4 * spec.channels)};
    // Rounded up: a hair below 512 samples would halve PipeWire's quantum.
    const uint32_t fragmentFrames =
        onPipeWire_ ? uint32_t((uint64_t(spec.rate) * kFragmentFrames48k + kFragmentRate - 1) /
                               kFragmentRate)
                    : spec.rate / kPeriodsPerSecond;
    StepFailure failure;
    // At rest, PulseAudio is asked for fragments of half a packet: the sink
    // renders every 5 ms instead of 10 while nothing plays (a sink that
    // nothing plays to is suspended soon anyway), and music that starts then
    // reaches a packet up to 5 ms sooner. On PipeWire that would halve the
    // quantum of everything else that plays through the same driver.
    const uint32_t restFragmentFrames = onPipeWire_ ? 0 : (fragmentFrames + 1) / 2;
    // PulseAudio keeps the monitor at the latency of the shortest fragments
    // any of its record streams asks for, corked ones included: a paused
    // stream asking for 10 ms would keep the sink rendering every 10 ms, and
    // every other recorder of it waking as often. PipeWire's graph leaves a
    // corked stream out of its quantum already.
    const bool letGoWhilePaused = !onPipeWire_;
    if (!recorder_.open(monitorName_, spec, kPeriodsPerSecond, kBufferPeriods, fragmentFrames,
                        restFragmentFrames, letGoWhilePaused, failure))
        return fail(failure.step.c_str(), failure.code);
    return true;
}

void PulseLoopback::closeCapture()
{
    recorder_.close();
}

void PulseLoopback::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(notifyMutex_);
        notifierStopping_ = true;
    }
    notifyWake_.notify_all();
    if (notifier_.joinable())
        notifier_.join();
}

void PulseLoopback::requestChange()
{
    {
        std::lock_guard<std::mutex> lock(notifyMutex_);
        changePending_ = true;
    }
    notifyWake_.notify_all();
}

// Whether the open stream still records the default sink's monitor: the
// default may have changed, the stream died, or the server gone. A server that
// is back gets a new connection here.
PulseLoopback::StreamCheck PulseLoopback::checkStream()
{
    // A stream that could not be opened on this sink is not retried until the
    // default changes or the server comes back; one that was recording and
    // died is.
    const bool streamDied = recorder_.died();
    Lock lock(loop_);
    if (!contextReadyLocked() && !(connectContextLocked() && subscribeLocked())) {
        serverGone_ = true;
        return StreamCheck::ServerGone;
    }
    std::string name;
    if (!defaultSinkNameLocked(name)) {
        serverGone_ = true;
        return StreamCheck::ServerGone;
    }
    if (serverGone_ || streamDied || name != triedName_)
        return StreamCheck::Reopen;
    // The server is there but nothing records: the last opening failed (a
    // server that had only just come back, or one that came back before the
    // old stream's loss was noticed). Tried again, ever less often, instead
    // of waiting for a change that may never come.
    if (!recorder_.started())
        return StreamCheck::OpenAgain;
    return StreamCheck::Fine;
}

// Reports changes on a thread of its own, since the capture object stops and
// reopens the stream from the handler. After each report the situation is
// checked again a little later: a burst of changes is reported once, and a
// server that was away is watched, ever less often, until it is back. The
// loss of the server is reported once, while a stream is still open (the
// capture object then closes it); its return is reported again.
void PulseLoopback::notifierLoop()
{
    bool recheck = false;
    Clock::time_point recheckAt;
    auto reconnectDelay = kFirstReconnectDelay;
    std::unique_lock<std::mutex> lock(notifyMutex_);
    while (!notifierStopping_) {
        if (recheck)
            notifyWake_.wait_until(lock, recheckAt,
                                   [this] { return changePending_ || notifierStopping_; });
        else
            notifyWake_.wait(lock, [this] { return changePending_ || notifierStopping_; });
        if (notifierStopping_)
            break;
        if (!changePending_ && Clock::now() < recheckAt)
            continue;
        changePending_ = false;
        lock.unlock();
        const StreamCheck check = checkStream();
        if ((check == StreamCheck::Reopen || check == StreamCheck::OpenAgain) && handler_) {
            if (handler_() == 0)
                serverGone_ = false;
        } else if (check == StreamCheck::ServerGone && recorder_.hasStream() && handler_) {
            handler_();
        }
        lock.lock();
        recheck = check != StreamCheck::Fine;
        if (check == StreamCheck::ServerGone || check == StreamCheck::OpenAgain) {
            recheckAt = Clock::now() + reconnectDelay;
            reconnectDelay =
                std::min<std::chrono::milliseconds>(2 * reconnectDelay, kLongestReconnectDelay);
        } else {
            recheckAt = Clock::now() + kRecheckDelay;
            reconnectDelay = kFirstReconnectDelay;
        }
    }
}

void PulseLoopback::onContextState(pa_context *c, void *data)
{
    auto *self = static_cast<PulseLoopback *>(data);
    const pa_context_state_t state = pa_context_get_state(c);
    // Only the loss of a working connection is news; a failed attempt to
    // connect is retried by the notifier at its own pace.
    if (!PA_CONTEXT_IS_GOOD(state) && self->contextWasReady_) {
        self->contextWasReady_ = false;
        self->requestChange();
        self->wake();
    }
    pa_threaded_mainloop_signal(self->loop_, 0);
}

void PulseLoopback::onEvent(pa_context *c, pa_subscription_event_type_t t, uint32_t index,
                            void *data)
{
    auto *self = static_cast<PulseLoopback *>(data);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        if (pa_operation *op = pa_context_get_server_info(c, &PulseLoopback::onServerInfo, self))
            pa_operation_unref(op);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
        // A stream came, went, moved or was paused or resumed: counted again
        // as a whole, which also mends an event that was missed.
        if (self->haveDevice_)
            self->countPlayingLocked();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == self->sinkIndex_) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->requestChange();
        } else if (pa_operation *op = pa_context_get_sink_info_by_index(
                       c, index, &PulseLoopback::onSinkMute, self)) {
            pa_operation_unref(op);
        }
    }
}

void PulseLoopback::onServerInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *self = static_cast<PulseLoopback *>(data);
    if (info && info->default_sink_name && self->triedName_ != info->default_sink_name)
        self->requestChange();
}

void PulseLoopback::onSinkMute(pa_context *, const pa_sink_info *info, int, void *data)
{
    auto *self = static_cast<PulseLoopback *>(data);
    if (info && info->index == self->sinkIndex_)
        self->muted_ = info->mute != 0;
}

} // namespace

std::unique_ptr<LoopbackBackend> createPlatformLoopbackBackend()
{
    return std::make_unique<PulseLoopback>();
}
