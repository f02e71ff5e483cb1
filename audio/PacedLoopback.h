#pragma once

// A loopback stream fed from samples the program has at hand (an audio file,
// a generated signal) instead of a sound server: 32-bit float in packets of
// one 10 ms period, handed out at the pace of a real device counted from the
// moment the stream opens. At the end of the samples the stream starts over
// (repeat) or goes on in silence.
//
// A subclass supplies the samples through the four source steps below, all
// called under the same rules as the LoopbackBackend step that calls them.
// It must call closeCapture() in its own destructor: closing needs the
// subclass, which is gone by the time this class is destroyed.

#include "audio/LoopbackBackend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class PacedLoopback : public LoopbackBackend
{
public:
    explicit PacedLoopback(bool repeat) : repeat_(repeat) {}

    bool initDeviceEnumerator(DeviceChangeHandler) override { return selectDefaultDevice(); }
    bool selectDefaultDevice() override;
    bool hasDevice() const override { return haveDevice_; }

    bool openCapture() override;
    void closeCapture() override;
    bool hasAudioClient() const override { return open_; }
    bool hasCaptureClient() const override { return open_; }
    StreamFormat mixFormat() const override { return format_; }

    bool waitForPacket(int timeoutMs) override;
    bool getBuffer(const uint8_t *&data, uint32_t &frames) override;
    void releaseBuffer(uint32_t frames) override;
    bool isMuted() override { return false; }
    void wake() override;
    void shutdown() override {}

protected:
    // Opens the samples from their start: sets the rate (at least 100 Hz) and
    // the channel count (at least 1), or returns fail(step, code).
    virtual bool openSource(uint32_t &sampleRate, uint16_t &channels) = 0;
    // Up to `frames` interleaved frames into out; fewer only at the end.
    virtual uint32_t readFrames(float *out, uint32_t frames) = 0;
    // Back to the first frame; false when the source cannot start over.
    virtual bool rewindSource() = 0;
    virtual void closeSource() = 0;

private:
    using Clock = std::chrono::steady_clock;
    int64_t duePackets() const;
    Clock::time_point nextPacketTime() const;
    void readPacket();

    const bool repeat_;
    bool haveDevice_ = false;
    bool open_ = false;
    StreamFormat format_;
    uint32_t periodFrames_ = 0;
    std::vector<float> packet_;
    Clock::time_point start_;
    int64_t delivered_ = 0;
    bool ended_ = false;
    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool woken_ = false;
};
