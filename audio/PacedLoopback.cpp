/*
 * Paces a subclass's samples by the clock: the 10 ms periods elapsed since opening, less the
 * packets delivered, say how many are due. waitForPacket sleeps until one is due, getBuffer reads
 * it into a reused buffer, and releaseBuffer counts it as delivered. The next read overwrites that
 * buffer, so its data must be used before then.
 */
#include "audio/PacedLoopback.h"

#include <algorithm>

namespace {

// A consumer that falls further behind than the 100 ms a device buffers loses
// the oldest packets, as a real loopback stream would.
constexpr int64_t kMaxBacklog = 10;

} // namespace

bool PacedLoopback::selectDefaultDevice()
{
    haveDevice_ = true;
    return true;
}

bool PacedLoopback::openCapture()
{
    closeCapture();
    uint32_t rate = 0;
    uint16_t channels = 0;
    if (!openSource(rate, channels))
        return false;
    format_ = {3, channels, rate, 32, uint16_t(4 * channels)};
    periodFrames_ = rate / 100;
    packet_.assign(size_t(periodFrames_) * channels, 0.0f);
    start_ = Clock::now();
    delivered_ = 0;
    ended_ = false;
    open_ = true;
    return true;
}

void PacedLoopback::closeCapture()
{
    if (open_)
        closeSource();
    open_ = false;
}

bool PacedLoopback::waitForPacket(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Loops because a wait can end spuriously; a wake() that came before the call ends it at once.
    while (!woken_ && open_ && duePackets() == 0) {
        const Clock::time_point due = std::min(deadline, nextPacketTime());
        if (Clock::now() >= deadline)
            break;
        wakeup_.wait_until(lock, due);
    }
    woken_ = false;
    return open_ && duePackets() > 0;
}

bool PacedLoopback::getBuffer(const uint8_t *&data, uint32_t &frames)
{
    data = nullptr;
    frames = 0;
    if (!open_)
        return true;
    int64_t due = duePackets();
    // Late packets are read and thrown away so the source keeps step with the clock: with 25 due,
    // 15 are skipped and 10 remain.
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

void PacedLoopback::releaseBuffer(uint32_t frames)
{
    if (frames > 0)
        ++delivered_;
}

void PacedLoopback::wake()
{
    {
        // Set under the mutex so that a wake between the waiter's test and its sleep is not lost.
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    wakeup_.notify_all();
}

int64_t PacedLoopback::duePackets() const
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    // At 35 ms after opening with 2 delivered, 3 - 2 leaves 1 due.
    return elapsed.count() / 10000 - delivered_;
}

PacedLoopback::Clock::time_point PacedLoopback::nextPacketTime() const
{
    return start_ + std::chrono::microseconds((delivered_ + 1) * 10000);
}

void PacedLoopback::readPacket()
{
    const uint16_t channels = format_.channels;
    uint32_t got = 0;
    bool rewound = false;
    while (!ended_ && got < periodFrames_) {
        const uint32_t n = readFrames(packet_.data() + size_t(got) * channels, periodFrames_ - got);
        got += n;
        if (got == periodFrames_)
            break;
        // The end: a repeating stream goes on from the start within the same
        // packet, so the loop has no gap; an empty source never starts over.
        if (!repeat_ || (rewound && n == 0) || !rewindSource())
            ended_ = true;
        rewound = true;
    }
    // Silence fills whatever the source left short, which is the whole packet once it has ended.
    std::fill(packet_.begin() + size_t(got) * channels, packet_.end(), 0.0f);
}
