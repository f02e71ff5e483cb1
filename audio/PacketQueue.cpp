#include "audio/PacketQueue.h"

#include <algorithm>

void PacketQueue::reset(size_t periodBytes, size_t maxBytes)
{
    periodBytes_ = std::max<size_t>(1, periodBytes);
    maxBytes_ = std::max(periodBytes_, maxBytes - maxBytes % periodBytes_);
    audio_.clear();
    audio_.reserve(maxBytes_ + 2 * periodBytes_);
    start_ = 0;
    packetEnd_ = 0;
    wholePeriods_ = false;
    afterSilence_ = false;
}

void PacketQueue::clear()
{
    audio_.clear();
    start_ = 0;
    packetEnd_ = 0;
    afterSilence_ = false;
}

void PacketQueue::clearBehindSilence()
{
    audio_.assign(periodBytes_, 0);
    start_ = periodBytes_;
    packetEnd_ = 0;
    afterSilence_ = true;
}

void PacketQueue::append(const uint8_t *data, size_t bytes)
{
    // Only the last period handed out may still be wanted.
    const size_t kept = std::min(start_, periodBytes_);
    audio_.erase(audio_.begin(), audio_.begin() + std::ptrdiff_t(start_ - kept));
    start_ = kept;
    packetEnd_ = 0;
    audio_.insert(audio_.end(), data, data + bytes);
    if (fresh() > maxBytes_)
        start_ = audio_.size() - maxBytes_;
}

// A whole period of new audio, or half of one with enough before it to fill a packet.
bool PacketQueue::enough(size_t newAudio, size_t allAudio) const
{
    if (newAudio >= periodBytes_)
        return true;
    if (wholePeriods_ && !afterSilence_)
        return false;
    return 2 * newAudio >= periodBytes_ && allAudio >= periodBytes_;
}

bool PacketQueue::ready(size_t coming) const
{
    return enough(fresh() + coming, audio_.size() + coming);
}

const uint8_t *PacketQueue::packet()
{
    const size_t newAudio = fresh();
    if (!enough(newAudio, audio_.size()))
        return nullptr;
    if (newAudio >= periodBytes_) {
        // Whole periods up to the newest sample; the part of one before them goes.
        start_ += newAudio % periodBytes_;
        packetEnd_ = start_ + periodBytes_;
        return audio_.data() + start_;
    }
    packetEnd_ = audio_.size();
    return audio_.data() + packetEnd_ - periodBytes_;
}

void PacketQueue::release()
{
    if (packetEnd_ != 0)
        afterSilence_ = false;
    start_ = std::max(start_, packetEnd_);
    packetEnd_ = 0;
}
