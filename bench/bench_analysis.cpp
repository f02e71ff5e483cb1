// Cost of the analysis of one packet: stereo 32-bit float, 480 frames (one
// 10 ms period at 48 kHz). Each iteration changes the packet so that the
// change check never short-cuts the work.
#include "audio/PacketAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

static void BM_ProcessPacket(benchmark::State &state)
{
    const uint32_t frames = 480;
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(0.07f * float(i));
    std::vector<uint8_t> packet(samples.size() * 4);
    std::memcpy(packet.data(), samples.data(), packet.size());
    const StreamFormat format{3, 2, 48000, 32, 8};

    PacketAnalysis analysis;
    uint8_t tick = 0;
    for (auto _ : state) {
        packet[1] = ++tick; // a new byte sum every time
        benchmark::DoNotOptimize(analysis.processPacket(packet.data(), frames, format));
    }
    benchmark::DoNotOptimize(analysis.snapshot());
}
BENCHMARK(BM_ProcessPacket);

BENCHMARK_MAIN();
