// Cost of one tick of the spectrum display engine per palette, as the capture
// thread runs it while the Dynamic Spectrum effect is lit: one 10 ms packet
// of music (stereo float, 480 frames at 48 kHz) drained, handed to the
// per-packet analysis, transformed, painted and rendered. The _EngineOnly
// variant leaves the analysis out.
#include "audio/LoopbackBackend.h"
#include "audio/PacketAnalysis.h"
#include "audio/PictureEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Hands out one packet per tick, a different stretch of music each time.
class MusicSource : public LoopbackBackend
{
public:
    MusicSource() : music_(480 * 2 * 64)
    {
        for (size_t i = 0; i < music_.size(); ++i) {
            const double t = double(i / 2) / 48000;
            music_[i] = float(0.4 * std::sin(kTwoPi * 110 * t) * (1 + std::sin(7 * t)) +
                              0.2 * std::sin(kTwoPi * 1870 * t + i % 2) +
                              0.1 * std::sin(kTwoPi * 5300 * t * (1 + 0.1 * std::sin(t))));
        }
    }
    void queueOne() { waiting_ = true; }

    bool probe() override { return true; }
    bool initDeviceEnumerator(DeviceChangeHandler) override { return true; }
    bool selectDefaultDevice() override { return true; }
    bool hasDevice() const override { return true; }
    bool openCapture() override { return true; }
    void closeCapture() override {}
    bool hasAudioClient() const override { return true; }
    bool hasCaptureClient() const override { return true; }
    StreamFormat mixFormat() const override { return {3, 2, 48000, 32, 8}; }
    bool waitForPacket(int) override { return waiting_; }
    bool getBuffer(const uint8_t *&data, uint32_t &frames) override
    {
        data = nullptr;
        frames = 0;
        if (!waiting_)
            return true;
        data = reinterpret_cast<const uint8_t *>(&music_[(next_ % 64) * 960]);
        frames = 480;
        return true;
    }
    void releaseBuffer(uint32_t) override
    {
        waiting_ = false;
        ++next_;
    }
    bool isMuted() override { return false; }
    void wake() override {}
    void shutdown() override {}

private:
    std::vector<float> music_;
    bool waiting_ = false;
    size_t next_ = 0;
};

void runTicks(benchmark::State &state, bool withAnalysis)
{
    MusicSource source;
    PictureEngine engine;
    engine.setSource(&source);
    engine.setColourScheme(int(state.range(0)));
    PacketAnalysis analysis;
    const StreamFormat format = source.mixFormat();
    const PacketSink sink = [&](const uint8_t *data, uint32_t frames) {
        if (withAnalysis)
            analysis.processPacket(data, frames, format);
    };
    for (auto _ : state) {
        source.queueOne();
        benchmark::DoNotOptimize(engine.tick(sink));
    }
    engine.withShownGrid(
        [](const PictureEngine::Grid &grid) { benchmark::DoNotOptimize(grid[0]); });
}

void BM_SpectrumTick(benchmark::State &state)
{
    runTicks(state, true);
}
void BM_SpectrumTick_EngineOnly(benchmark::State &state)
{
    runTicks(state, false);
}

} // namespace

BENCHMARK(BM_SpectrumTick)->DenseRange(0, 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpectrumTick_EngineOnly)->Arg(4)->Arg(19)->Arg(6)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
