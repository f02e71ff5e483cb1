#pragma once

// A record stream on the monitor of one sink, as the loopback backend uses it:
// through the PulseAudio library (PulseRecorder, on either server), or, on
// PipeWire, as a stream of PipeWire's own (PipeWireRecorder), which takes
// each cycle's audio in with far fewer system calls than the pulse protocol.
//
// The stream is run by the thread that reads packets, while it waits for the
// next one; nothing runs in the background. While nobody reads, the stream is
// paused and costs nothing; what the server said meanwhile (a stream that
// died with its sink or server) is taken in by the next call that needs it.
//
// Threads: any thread may call any member; the calls are serialised by a
// mutex, which waitForPacket holds while it waits, so the other calls are
// meant for when nobody reads (they then wait at most one time-out). wake(),
// hasStream() and started() take no lock and never wait.

#include "audio/LoopbackBackend.h"

#include <cstdint>
#include <string>

struct RecordRequest {
    std::string monitor; // the monitor source's name, as the pulse protocol knows it
    std::string sink;    // the sink's own name (on PipeWire its node's name)
    uint32_t rate = 0;
    uint8_t channels = 0;
    // Packets are 1/periodsPerSecond of a second; the client keeps at most
    // bufferPeriods of them.
    int periodsPerSecond = 100;
    int bufferPeriods = 20;
    // The server is asked to hand audio over in pieces of this many frames,
    // which sets how often it wakes for this stream.
    uint32_t fragmentFrames = 0;
};

class SinkRecorder
{
public:
    virtual ~SinkRecorder() = default;

    // Opens the stream in 32-bit float (connecting first when there is no
    // working connection), paused unless reading; a stream still open is
    // closed first. On failure the step and the system's code are in failure.
    virtual bool open(const RecordRequest &request, StepFailure &failure) = 0;
    virtual void close() = 0;
    // Closes the stream and the connection.
    virtual void disconnect() = 0;

    virtual bool hasStream() const = 0;
    // Opened successfully and not closed since (it may have died).
    virtual bool started() const = 0;
    // True when the started stream has died; takes in pending news first
    // unless a reader keeps the stream running anyway.
    virtual bool died() = 0;

    virtual bool waitForPacket(int timeoutMs) = 0;
    virtual bool getBuffer(const uint8_t *&data, uint32_t &frames) = 0;
    virtual void releaseBuffer(uint32_t frames) = 0;
    virtual void wake() = 0;
    // Resumes (throwing away what was recorded before) or pauses the stream.
    // False, with the failure, when a stream that was alive could not be
    // paused or resumed: it then counts as lost, so that it gets reopened.
    virtual bool setReading(bool reading, StepFailure &failure) = 0;
};
