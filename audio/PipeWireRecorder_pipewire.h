#pragma once

// The record stream as a stream of PipeWire's own, for when the pulse server
// is PipeWire's. PipeWire runs each client's share of a cycle on the client's
// data loop, normally a thread of the library's that then has to hand the
// audio on to ours. Here the thread that reads packets runs that loop itself
// while it waits for the next packet, with the connection's own loop watched
// from the same wait: a cycle wakes that one thread, which reads one event,
// copies the audio and signals the graph back. Through the pulse protocol the
// same audio costs several messages a cycle, and pipewire-pulse a process of
// its own in between.
//
// The stream records the named sink (its node), is not moved to another one
// and does not reconnect: a stream whose sink or server goes counts as lost,
// and the backend opens a new one on whatever is the default then. While
// nobody reads, the stream is inactive (the graph leaves it out) and neither
// loop runs; what the server said meanwhile is taken in by the next call that
// needs it.

#include "audio/PacketQueue.h"
#include "audio/SinkRecorder_pulse.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class PipeWireRecorder : public SinkRecorder
{
public:
    // onLost is called, on whichever thread runs the loops at that moment,
    // when a stream that was opened dies or loses its server.
    explicit PipeWireRecorder(std::function<void()> onLost);
    ~PipeWireRecorder() override;
    PipeWireRecorder(const PipeWireRecorder &) = delete;
    PipeWireRecorder &operator=(const PipeWireRecorder &) = delete;

    // Records request.sink, asking the graph for cycles of
    // request.fragmentFrames. Fails (step "pw_context_connect") when no
    // PipeWire answers here, and (step "pw_registry") when the PipeWire that
    // answers has no such sink: it is not the server the pulse protocol
    // speaks to.
    bool open(const RecordRequest &request, StepFailure &failure) override;
    void close() override;
    void disconnect() override;

    bool hasStream() const override { return hasStream_; }
    bool started() const override { return started_; }
    bool died() override;

    bool waitForPacket(int timeoutMs) override;
    bool getBuffer(const uint8_t *&data, uint32_t &frames) override;
    void releaseBuffer(uint32_t frames) override;
    void wake() override;
    // Activates (throwing away what was recorded before) or deactivates the
    // stream and waits, a little, for the graph to follow.
    bool setReading(bool reading, StepFailure &failure) override;

private:
    using Guard = std::lock_guard<std::mutex>;

    bool connectLocked(StepFailure &failure);
    void disconnectLocked();
    void closeLocked();
    // Whether the server has an audio sink of that name, asked through the
    // registry and a round trip.
    bool sinkPresentLocked(const std::string &name);
    // Runs the loops until done() holds or timeoutMs passes; false on time-out
    // or when the loop cannot be run.
    template <typename Done> bool runUntil(Done done, int timeoutMs);
    // Dispatches whatever has arrived, without waiting.
    void takeInNews();
    bool streamingLocked() const;
    void lost();

    static void onCoreError(void *self, uint32_t id, int seq, int res, const char *message);
    static void onCoreDone(void *self, uint32_t id, int seq);
    static void onStreamState(void *self, pw_stream_state old, pw_stream_state state,
                              const char *error);
    static void onProcess(void *self);

    std::function<void()> onLost_;
    mutable std::mutex mutex_;
    pw_loop *loop_ = nullptr;     // the connection's loop
    pw_loop *dataLoop_ = nullptr; // the context's data loop, run by the reader
    pw_context *context_ = nullptr;
    spa_source *loopReady_ = nullptr; // on the data loop: the connection's loop has news
    spa_source *wakeEvent_ = nullptr; // on the data loop: wake()
    pw_core *core_ = nullptr;
    spa_hook coreListener_{};
    bool connectionBroken_ = false;
    int doneSeq_ = -1; // the last round trip answered
    pw_stream *stream_ = nullptr;
    spa_hook streamListener_{};
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    bool wasConnected_ = false; // the stream reached the server
    std::atomic<bool> hasStream_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> died_{false};
    std::atomic<bool> reading_{false};
    std::atomic<bool> woken_{false};

    size_t frameBytes_ = 0;
    size_t periodFrames_ = 0;
    // Recorded audio taken from the stream's buffers, cut into packets.
    PacketQueue packets_;
};
