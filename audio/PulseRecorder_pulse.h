#pragma once

// The record stream of the PulseAudio loopback, on a server connection and a
// main loop of its own (PulseLoop) that no thread runs in the background: the
// thread that reads packets runs the loop itself while it waits for the next
// one, so a packet costs that one thread one wake-up and nothing more. While nobody
// reads, the stream is corked and the loop stands still (no CPU at all);
// whatever the server said meanwhile (a stream that died with its sink or
// server) is taken in by the next call that needs it.
//
// Recorded audio is copied out of the library's buffers as soon as it is
// peeked; no buffer of the server is ever held while the loop runs.
//
// Threads: any thread may call any member; the calls are serialised by a
// mutex, which waitForPacket holds while it waits, so the other calls are
// meant for when nobody reads (they then wait at most one time-out). wake(),
// hasStream() and started() take no lock and never wait.

#include "audio/LoopbackBackend.h"
#include "audio/PacketQueue.h"
#include "audio/PulseLoop_pulse.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class PulseRecorder
{
public:
    // onLost is called, on whichever thread runs the loop at that moment,
    // when a stream that was opened dies or loses its server.
    explicit PulseRecorder(std::function<void()> onLost);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder &) = delete;
    PulseRecorder &operator=(const PulseRecorder &) = delete;

    // Opens the stream on the named source in the given format (connecting
    // first when there is no working connection), corked unless reading;
    // a stream still open is closed first. Packets are 1/periodsPerSecond of
    // a second; the client keeps at most bufferPeriods of them. The server
    // is asked for fragments of fragmentFrames, which sets how often it
    // wakes for this stream. With restFragmentFrames (at least half a
    // packet) the server is asked for those instead while the stream rests
    // (ReadMode::Rest) and until the first packet after it: music that starts
    // meanwhile reaches a packet sooner, and the server records in the
    // shorter fragments only while nothing plays. With letGoWhilePaused the
    // stream asks for fragments of its whole buffer while it is paused
    // (ReadMode::Pause, and corked before the first read): a server that
    // keeps a source at the shortest latency any of its streams asks for,
    // corked or not, then goes back to what its other recorders want. On
    // failure the step and the library's error number are in failure.
    bool open(const std::string &source, const pa_sample_spec &spec, int periodsPerSecond,
              int bufferPeriods, uint32_t fragmentFrames, uint32_t restFragmentFrames,
              bool letGoWhilePaused, StepFailure &failure);
    void close();
    // Closes the stream and the connection.
    void disconnect();

    bool hasStream() const { return hasStream_; }
    // Opened successfully and not closed since (it may have died).
    bool started() const { return started_; }
    // True when the started stream has died; takes in pending news first
    // unless a reader keeps the loop running anyway.
    bool died();

    bool waitForPacket(int timeoutMs);
    bool getBuffer(const uint8_t *&data, uint32_t &frames);
    void releaseBuffer(uint32_t frames);
    void wake();
    // Uncorks (throwing away what was recorded before) or corks the stream
    // and waits for the server to confirm. False, with the failure, when a
    // stream that was alive could not be corked or uncorked: it then counts
    // as lost (onLost is called), so that it gets reopened.
    bool setReading(LoopbackBackend::ReadMode mode, StepFailure &failure);

private:
    using Guard = std::lock_guard<std::mutex>;

    bool connectLocked();
    void disconnectLocked();
    void closeLocked();
    bool streamReadyLocked() const;
    uint32_t errnoLocked() const;
    // Runs the loop until done() holds or timeoutMs passes; false on time-out.
    template <typename Done> bool runUntil(Done done, int timeoutMs);
    bool runOperation(pa_operation *op, int timeoutMs);
    // Dispatches whatever has arrived, without waiting.
    void takeInNews();
    bool takeFragmentLocked();
    // The fragments asked of the server: the usual size, the rest size, or
    // the whole buffer while paused.
    enum class Fragments { Usual, Rest, Paused };
    // What a stream that does not read asks for, as resting_ says.
    Fragments corkedFragments() const;
    pa_buffer_attr bufferAttr(Fragments fragments) const;
    // Asks the server for those fragments; not waited for (the server takes
    // requests in order, so before a cork or uncork sent after it).
    void askFragmentsLocked(Fragments fragments);
    void discardQueuedLocked();
    void lost();

    static void onContextState(pa_context *c, void *self);
    static void onStreamState(pa_stream *s, void *self);
    static void onStreamRead(pa_stream *s, size_t bytes, void *self);

    std::function<void()> onLost_;
    mutable std::mutex mutex_;
    PulseLoop loop_;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    bool contextWasReady_ = false;
    bool ready_ = false; // the stream's state is PA_STREAM_READY
    size_t queued_ = 0;  // bytes recorded and still with the library, as last reported
    std::atomic<bool> hasStream_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> died_{false};
    std::atomic<bool> reading_{false};
    std::atomic<bool> woken_{false};

    size_t frameBytes_ = 0;
    size_t periodFrames_ = 0;
    pa_buffer_attr attr_{};          // as asked for at open, the usual fragments
    uint32_t restFragmentBytes_ = 0; // 0: the usual fragments at rest too
    bool letGoWhilePaused_ = false;
    Fragments asked_ = Fragments::Usual; // what the server was last asked for
    bool resting_ = false;               // the last setReading was a rest
    // Fragments still taken with whole periods only, after the usual size was
    // asked for again: some of the short ones may still be on their way.
    int settlingFragments_ = 0;
    // Recorded audio taken from the library, cut into packets.
    PacketQueue packets_;
};
