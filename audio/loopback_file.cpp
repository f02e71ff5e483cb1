// An audio file played as the loopback stream: decoded to 32-bit float and
// handed out in packets of one 10 ms period at the pace of a real device,
// counted from the moment the stream opens; after the end of the file the
// packets are silent. Chosen with KYREX_AUDIO_SOURCE=file:/path.
#include "audio/LoopbackBackend.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A consumer that falls further behind than the 100 ms a device buffers loses
// the oldest packets, as a real loopback stream would.
constexpr int64_t kMaxBacklog = 10;

class FileLoopback : public LoopbackBackend
{
public:
    explicit FileLoopback(std::string path) : path_(std::move(path)) {}
    ~FileLoopback() override { closeCapture(); }

    bool probe() override
    {
        SF_INFO info{};
        SNDFILE *file = sf_open(path_.c_str(), SFM_READ, &info);
        if (!file)
            return fail("sf_open", uint32_t(sf_error(nullptr)));
        sf_close(file);
        return true;
    }

    bool initDeviceEnumerator(DeviceChangeHandler) override { return selectDefaultDevice(); }
    bool selectDefaultDevice() override
    {
        haveDevice_ = true;
        return true;
    }
    bool hasDevice() const override { return haveDevice_; }

    bool openCapture() override
    {
        closeCapture();
        SF_INFO info{};
        file_ = sf_open(path_.c_str(), SFM_READ, &info);
        if (!file_)
            return fail("sf_open", uint32_t(sf_error(nullptr)));
        if (info.channels < 1 || info.samplerate < 100) {
            sf_close(file_);
            file_ = nullptr;
            return fail("sf_open", uint32_t(SF_ERR_UNRECOGNISED_FORMAT));
        }
        format_ = {3, uint16_t(info.channels), uint32_t(info.samplerate), 32,
                   uint16_t(4 * info.channels)};
        periodFrames_ = uint32_t(info.samplerate / 100);
        packet_.assign(size_t(periodFrames_) * info.channels, 0.0f);
        start_ = Clock::now();
        delivered_ = 0;
        ended_ = false;
        return true;
    }

    void closeCapture() override
    {
        if (file_)
            sf_close(file_);
        file_ = nullptr;
    }
    bool hasAudioClient() const override { return file_ != nullptr; }
    bool hasCaptureClient() const override { return file_ != nullptr; }
    StreamFormat mixFormat() const override { return format_; }

    bool waitForPacket(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!woken_ && file_ && duePackets() == 0) {
            const Clock::time_point due = std::min(deadline, nextPacketTime());
            if (Clock::now() >= deadline)
                break;
            wakeup_.wait_until(lock, due);
        }
        woken_ = false;
        return file_ && duePackets() > 0;
    }

    bool getBuffer(const uint8_t *&data, uint32_t &frames) override
    {
        data = nullptr;
        frames = 0;
        if (!file_)
            return true;
        int64_t due = duePackets();
        while (due > kMaxBacklog) {
            readPacket();
            ++delivered_;
            --due;
        }
        if (due == 0)
            return true;
        readPacket();
        data = reinterpret_cast<const uint8_t *>(packet_.data());
        frames = periodFrames_;
        return true;
    }

    void releaseBuffer(uint32_t frames) override
    {
        if (frames > 0)
            ++delivered_;
    }
    bool isMuted() override { return false; }
    void wake() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
        }
        wakeup_.notify_all();
    }
    void shutdown() override {}

private:
    int64_t duePackets() const
    {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
        return elapsed.count() / 10000 - delivered_;
    }
    Clock::time_point nextPacketTime() const
    {
        return start_ + std::chrono::microseconds((delivered_ + 1) * 10000);
    }
    void readPacket()
    {
        sf_count_t got = 0;
        if (!ended_)
            got = sf_readf_float(file_, packet_.data(), periodFrames_);
        if (got < sf_count_t(periodFrames_))
            ended_ = true;
        std::fill(packet_.begin() + got * format_.channels, packet_.end(), 0.0f);
    }

    std::string path_;
    bool haveDevice_ = false;
    SNDFILE *file_ = nullptr;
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

} // namespace

std::unique_ptr<LoopbackBackend> createFileLoopbackBackend(const std::string &path)
{
    return std::make_unique<FileLoopback>(path);
}
