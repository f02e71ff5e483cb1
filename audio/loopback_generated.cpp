// The demo track played straight from memory, on repeat: the demo's sound
// when its file cannot be read, and in builds without the file source.
#include "audio/DemoTrack.h"
#include "audio/LoopbackBackend.h"
#include "audio/PacedLoopback.h"

#include <algorithm>

namespace {

class GeneratedLoopback : public PacedLoopback
{
public:
    GeneratedLoopback() : PacedLoopback(true) {}
    ~GeneratedLoopback() override { closeCapture(); }

    bool probe() override { return true; }

protected:
    bool openSource(uint32_t &sampleRate, uint16_t &channels) override
    {
        // Rendered on the first open only: a stream that is never opened
        // costs nothing.
        if (samples_.empty())
            samples_ = DemoTrack::render();
        position_ = 0;
        sampleRate = DemoTrack::kSampleRate;
        channels = DemoTrack::kChannels;
        return true;
    }

    uint32_t readFrames(float *out, uint32_t frames) override
    {
        const size_t total = samples_.size() / DemoTrack::kChannels;
        const uint32_t n = uint32_t(std::min<size_t>(frames, total - position_));
        const int16_t *from = samples_.data() + position_ * DemoTrack::kChannels;
        for (size_t i = 0; i < size_t(n) * DemoTrack::kChannels; ++i)
            out[i] = from[i] / 32768.0f;
        position_ += n;
        return n;
    }

    bool rewindSource() override
    {
        position_ = 0;
        return true;
    }

    void closeSource() override {}

private:
    std::vector<int16_t> samples_;
    size_t position_ = 0;
};

} // namespace

std::unique_ptr<LoopbackBackend> createGeneratedLoopbackBackend()
{
    return std::make_unique<GeneratedLoopback>();
}
