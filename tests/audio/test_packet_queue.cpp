// Recorded audio cut into packets: each byte of the test audio is its own
// position in the recording (mod 256), so a packet shows where it was cut.
#include "audio/PacketQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr size_t kPeriod = 40;

class Recording
{
public:
    explicit Recording(size_t maxBytes = 20 * kPeriod) { queue.reset(kPeriod, maxBytes); }

    // Appends the next `bytes` of the recording, as one fragment.
    void deliver(size_t bytes)
    {
        std::vector<uint8_t> fragment(bytes);
        for (auto &b : fragment)
            b = uint8_t(recorded++);
        queue.append(fragment.data(), fragment.size());
    }

    // Where each packet ready now ends in the recording, handed out in order.
    std::vector<size_t> take()
    {
        std::vector<size_t> ends;
        while (const uint8_t *p = queue.packet()) {
            // Consecutive positions: the packet is one piece of the recording.
            for (size_t i = 1; i < kPeriod; ++i)
                EXPECT_EQ(uint8_t(p[i] - p[i - 1]), 1u) << "packet cut at " << i;
            ends.push_back(end(p));
            queue.release();
        }
        return ends;
    }

    // The recording's position just after the packet's last byte, taken as
    // the nearest one at or before the newest that matches it.
    size_t end(const uint8_t *p) const
    {
        size_t at = recorded;
        while (uint8_t(at - 1) != p[kPeriod - 1])
            --at;
        return at;
    }

    PacketQueue queue;
    size_t recorded = 0;
};

TEST(PacketQueue, UnevenFragmentsGiveAPacketEachEndingOnTheNewestSample)
{
    // What a null sink hands over: a little under a period, then a little
    // over, in turn; at times two periods at once, or a sliver.
    struct Step {
        size_t bytes;
        std::vector<size_t> ends; // packet ends, as offsets back from the newest byte
    };
    const std::vector<Step> steps = {
        {kPeriod, {0}},
        {34, {0}},                       // under a period: repeats the end of the last packet
        {46, {0}},                       // over: the 6 oldest bytes are dropped
        {20, {0}},                       // exactly half a period
        {19, {}},                        // under half: waits for more
        {2 * kPeriod + 3, {kPeriod, 0}}, // now 2 periods and 22 bytes: two packets
        {5, {}},
        {kPeriod, {0}},
    };
    Recording r;
    for (size_t i = 0; i < steps.size(); ++i) {
        r.deliver(steps[i].bytes);
        std::vector<size_t> expected;
        for (size_t back : steps[i].ends)
            expected.push_back(r.recorded - back);
        EXPECT_EQ(r.take(), expected) << "step " << i;
    }
}

TEST(PacketQueue, ReadySaysWhatPacketWillFind)
{
    Recording r;
    EXPECT_FALSE(r.queue.ready());
    EXPECT_FALSE(r.queue.ready(kPeriod / 2)); // nothing to repeat yet
    EXPECT_TRUE(r.queue.ready(kPeriod));
    r.deliver(kPeriod);
    r.take();
    for (size_t coming : {size_t(0), size_t(10), kPeriod / 2 - 1, kPeriod / 2, kPeriod - 1}) {
        Recording copy = r;
        const bool ready = copy.queue.ready(coming);
        copy.deliver(coming);
        EXPECT_EQ(ready, !copy.take().empty()) << coming << " bytes coming";
    }
}

TEST(PacketQueue, ClearedQueueRepeatsNothing)
{
    // After a pause the audio before it must not reappear in a packet.
    Recording r;
    r.deliver(kPeriod);
    r.take();
    r.queue.clear();
    r.deliver(kPeriod - 1);
    EXPECT_TRUE(r.take().empty());
    r.deliver(1);
    EXPECT_EQ(r.take(), std::vector<size_t>{r.recorded});
}

TEST(PacketQueue, AfterAPauseHalfAPeriodGivesAPacketSilentBeforeIt)
{
    Recording r;
    r.deliver(kPeriod);
    r.take();
    r.queue.clearBehindSilence();
    r.deliver(kPeriod / 2 - 1);
    EXPECT_FALSE(r.queue.packet());
    r.deliver(1);
    const uint8_t *p = r.queue.packet();
    ASSERT_TRUE(p);
    // Silence where the recording from before the pause was, then the new
    // audio up to the newest byte.
    for (size_t i = 0; i < kPeriod / 2; ++i)
        EXPECT_EQ(p[i], 0) << i;
    for (size_t i = kPeriod / 2; i < kPeriod; ++i)
        EXPECT_EQ(p[i], uint8_t(r.recorded - kPeriod + i)) << i;
    r.queue.release();
    // From here on packets are the recording's own, as ever.
    r.deliver(kPeriod);
    EXPECT_EQ(r.take(), std::vector<size_t>{r.recorded});
}

TEST(PacketQueue, HalfPeriodFragmentsAfterAPauseGiveOnePacketAPeriod)
{
    // Fragments of half a period: the first after the pause gives a packet
    // at once, then only every second one does, each packet the period
    // ending on the newest byte; a sliver short of a period waits.
    Recording r;
    r.queue.setWholePeriods(true);
    r.queue.clearBehindSilence();
    r.deliver(kPeriod / 2);
    ASSERT_TRUE(r.queue.packet()); // silence, then the new audio
    r.queue.release();
    const std::vector<std::pair<size_t, size_t>> steps = {
        // bytes delivered, packets expected
        {kPeriod / 2, 0}, {kPeriod / 2, 1}, {kPeriod / 2 - 1, 0}, {kPeriod / 2, 0},
        {1, 1},           {kPeriod / 2, 0}, {kPeriod / 2, 1},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        r.deliver(steps[i].first);
        const std::vector<size_t> ends = r.take();
        EXPECT_EQ(ends.size(), steps[i].second) << "step " << i;
        if (!ends.empty())
            EXPECT_EQ(ends.back(), r.recorded) << "step " << i;
    }
    // Back to the usual rule: half a period repeating the last packet's end.
    r.queue.setWholePeriods(false);
    r.deliver(kPeriod / 2);
    EXPECT_EQ(r.take(), std::vector<size_t>{r.recorded});
}

TEST(PacketQueue, BeyondTheBufferTheOldestAudioIsLost)
{
    Recording r(3 * kPeriod);
    r.deliver(kPeriod);
    r.take();
    r.deliver(5 * kPeriod + 7);
    EXPECT_EQ(r.take(),
              (std::vector<size_t>{r.recorded - 2 * kPeriod, r.recorded - kPeriod, r.recorded}));
}

} // namespace
