#pragma once

// Cuts recorded audio, as a sound server hands it over in fragments of any
// length, into packets of one period each.
//
// Packets end on the newest sample. When more than a period has come since the
// last packet, the packets are the whole periods counted back from the newest
// sample, oldest first; what lies before them is dropped. When less than a
// period but at least half of one has come, the packet is the period that ends
// on the newest sample: it repeats the end of the packet before it. A server
// that delivers a little less than a period at one wake-up and a little more
// at the next (PulseAudio's null sinks do, every other time) thus still gives
// one packet per wake-up; waiting for a whole period would leave every other
// one for the next wake-up, and with it the start of a sound a period late.
//
// Not thread-safe: the owner serialises the calls.

#include <cstddef>
#include <cstdint>
#include <vector>

class PacketQueue
{
public:
    // An empty queue of packets of periodBytes that keeps at most maxBytes of
    // audio not yet handed out; beyond that the oldest is lost, as the server
    // would lose it.
    void reset(size_t periodBytes, size_t maxBytes);
    // Forgets all audio, the packets handed out included: the next packet
    // needs a whole period of new audio.
    void clear();
    // Forgets all audio as clear() does, and puts a period of silence (zero
    // bytes, as in float and signed samples) behind what comes next, as if it
    // had been handed out: after a pause the first half period of new audio
    // gives a packet at once, silent before it, instead of waiting for a whole
    // period. Nothing recorded before the call reappears.
    void clearBehindSilence();
    // While on, a packet needs a whole period of new audio, except the first
    // one after clearBehindSilence(): for a server asked for fragments of half
    // a period, which would otherwise give a packet from every fragment, each
    // repeating half of the one before. Off after reset().
    void setWholePeriods(bool on) { wholePeriods_ = on; }
    void append(const uint8_t *data, size_t bytes);
    // Whether a packet is ready once the given bytes, still on their way,
    // have been appended.
    bool ready(size_t coming = 0) const;
    // The next packet (one period), or null when none is ready. It stays
    // valid until the next call that changes the queue.
    const uint8_t *packet();
    // Hands out the packet packet() returned.
    void release();

private:
    // Audio that came after the last packet handed out.
    size_t fresh() const { return audio_.size() - start_; }
    bool enough(size_t newAudio, size_t allAudio) const;

    std::vector<uint8_t> audio_;
    // Where the audio not yet handed out begins; up to a period before it is
    // kept, for a packet that repeats it.
    size_t start_ = 0;
    // Where the packet returned by packet() ends.
    size_t packetEnd_ = 0;
    size_t periodBytes_ = 1;
    size_t maxBytes_ = 0;
    bool wholePeriods_ = false;
    // The last packet handed out is the silence clearBehindSilence() put there.
    bool afterSilence_ = false;
};
