#pragma once

// A loopback backend driven by the test: packets are queued by hand, any step
// can be made to fail, and the capture object's device-change handler is kept
// so the test can raise a change.

#include "audio/LoopbackBackend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class FakeLoopback : public LoopbackBackend
{
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable packetQueued;
        std::deque<std::vector<uint8_t>> packets;
        std::vector<uint8_t> held;
        bool probeOk = true;
        // While set, probe does not return (a sound server that takes the
        // connection and never answers).
        bool probeStalled = false;
        bool inProbe = false;
        std::string failStep; // step that fails in init/select/open
        uint32_t failCode = 0;
        bool muted = false;
        bool broken = false; // getBuffer finds a packet without data
        // While set, getBuffer does not return (a reader stuck in the audio
        // system's library); wake() does not free it.
        bool stalled = false;
        bool inStall = false;
        // Something plays to the device; the test notifies packetQueued when
        // it changes this.
        bool playing = true;
        std::atomic<bool> reading{false};
        std::atomic<int> pauses{0};
        std::atomic<int> resumes{0};
        bool pauseFails = false; // a pause or rest fails, as a stuck server's cork
        int opens = 0;
        int selects = 0;
        int closes = 0;
        DeviceChangeHandler handler;
        StreamFormat format{3, 2, 48000, 32, 8};
    };

    explicit FakeLoopback(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

    bool probe() override
    {
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->inProbe = s_->probeStalled;
        s_->packetQueued.wait(lock, [this] { return !s_->probeStalled; });
        s_->inProbe = false;
        return s_->probeOk;
    }
    bool initDeviceEnumerator(DeviceChangeHandler handler) override
    {
        if (failing(LoopbackStep::CreateEnumerator))
            return false;
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->handler = std::move(handler);
        return selectDefaultDeviceLocked();
    }
    bool selectDefaultDevice() override
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return selectDefaultDeviceLocked();
    }
    bool hasDevice() const override { return device_; }
    bool openCapture() override
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->opens;
        client_ = true;
        if (failing(LoopbackStep::Initialize))
            return false;
        capture_ = true;
        return true;
    }
    void closeCapture() override
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->closes;
        client_ = capture_ = false;
    }
    bool hasAudioClient() const override { return client_; }
    bool hasCaptureClient() const override { return capture_; }
    StreamFormat mixFormat() const override { return s_->format; }

    bool waitForPacket(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->packetQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return !s_->packets.empty() || woken_; });
        woken_ = false;
        return !s_->packets.empty();
    }
    bool getBuffer(const uint8_t *&data, uint32_t &frames) override
    {
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->inStall = s_->stalled;
        s_->packetQueued.notify_all();
        s_->packetQueued.wait(lock, [this] { return !s_->stalled; });
        s_->inStall = false;
        data = nullptr;
        frames = 0;
        if (s_->broken) {
            frames = 480;
            return false;
        }
        if (s_->packets.empty())
            return true;
        s_->held = std::move(s_->packets.front());
        s_->packets.pop_front();
        data = s_->held.data();
        frames = uint32_t(s_->held.size() / s_->format.blockAlign);
        return true;
    }
    void releaseBuffer(uint32_t) override {}
    bool isMuted() override
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->muted;
    }
    bool setReading(ReadMode mode, StepFailure &failure) override
    {
        const bool reading = mode == ReadMode::Read;
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (!reading && s_->pauseFails) {
            failure = {"pa_stream_cork", 0x10};
            return false;
        }
        if (reading && !s_->reading) {
            ++s_->resumes;
            if (s_->pauses > 0)
                s_->packets.clear(); // what came during a pause is stale
        } else if (!reading && s_->reading) {
            ++s_->pauses;
        }
        s_->reading = reading;
        return true;
    }
    bool outputPlaying() override
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        return s_->playing;
    }
    void waitForPlaying(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(s_->mutex);
        s_->packetQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return s_->playing || woken_; });
        woken_ = false;
    }
    void wake() override
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        woken_ = true;
        s_->packetQueued.notify_all();
    }
    void shutdown() override {}

private:
    bool failing(const char *step)
    {
        if (s_->failStep != step)
            return false;
        fail(step, s_->failCode);
        return true;
    }
    bool selectDefaultDeviceLocked()
    {
        ++s_->selects;
        device_ = !failing(LoopbackStep::DefaultEndpoint);
        return device_;
    }

    std::shared_ptr<Shared> s_;
    bool device_ = false;
    bool client_ = false;
    bool capture_ = false;
    bool woken_ = false;
};
