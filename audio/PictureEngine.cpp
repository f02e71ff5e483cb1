#include "audio/PictureEngine.h"

#include "audio/LoopbackBackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kDecay = 0.5f; // each tick the held bars lose half their height
constexpr int kSmoothWidth = 8;
constexpr int kPaletteBrightness = 100;
constexpr int kBins = 64;      // the picture shows only the low end, each bin as a 4-column bar
constexpr int kBassColumn = 5; // column whose level sets the bass bar
// A little bass is ignored, so that quiet passages keep the top row calm;
// past that the bar widens evenly with the level, reaching both edges at full
// level.
constexpr float kBassFloor = 0.05f;
constexpr float kBarColumnsPerLevel = 128.0f;
// Music carries far more energy low than high: a weight rising linearly
// across the bins keeps the treble bars from staying flat beside the bass.
constexpr float kTrebleWeightBase = 0.04f;
constexpr float kTrebleWeightRise = 0.5f;

// One row of bars: a branch-free select the compiler turns into vector code.
void renderRow(const float *__restrict levels, float threshold, const uint32_t *__restrict colours,
               uint32_t *__restrict out)
{
    for (int c = 0; c < picture::kColumns; ++c)
        out[c] = colours[c] & (0u - uint32_t(levels[c] > threshold));
}

void renderPlainRow(const float *__restrict levels, float threshold, uint32_t colour,
                    uint32_t *__restrict out)
{
    for (int c = 0; c < picture::kColumns; ++c)
        out[c] = colour & (0u - uint32_t(levels[c] > threshold));
}

} // namespace

PictureEngine::PictureEngine() : palette_(kPaletteBrightness)
{
    reset();
}

PictureEngine *PictureEngine::instance()
{
    static PictureEngine *engine = new PictureEngine;
    return engine;
}

PacketEngine *pictureEngine()
{
    return PictureEngine::instance();
}

void PictureEngine::reset()
{
    gain_ = kDefaultGain;
    colourScheme_ = kDefaultColourScheme;
    wheelTurn_ = 0.0f;
    const double twoPi = 8 * std::atan(1.0);
    for (int i = 0; i < kColumns; ++i) {
        taper_[i] = float((1 - std::cos(twoPi * i / 256)) * 0.5);
        trebleWeight_[i] = float(i) * (1.0f / kColumns) * kTrebleWeightRise + kTrebleWeightBase;
    }
    heldLevels_.fill(0.0f);
}

void PictureEngine::setSource(LoopbackBackend *source)
{
    source_ = source;
}

void PictureEngine::setGain(int gain)
{
    // Below zero the picture would only mirror a positive gain, and the
    // effect's steering could keep pushing the value down without end.
    gain_ = std::max(0, gain);
}

void PictureEngine::setColourScheme(int scheme)
{
    colourScheme_ = scheme;
}

bool PictureEngine::tick(const PacketSink &analyseSink)
{
    analyse(analyseSink);
    return present(shownLevels_.data());
}

void PictureEngine::analyse(const PacketSink &analyseSink)
{
    for (float &s : heldLevels_)
        s *= kDecay;
    drainPackets(analyseSink);
    transformHistory();
    holdPeaks();
    smooth();
    shownLevels_ = heldLevels_;
}

void PictureEngine::drainPackets(const PacketSink &analyseSink)
{
    LoopbackBackend *source = source_;
    if (!source)
        return;
    const float scale = 2.0f * float(gain_.load());
    const uint32_t blockAlign = source->mixFormat().blockAlign;
    float values[kHistory];
    for (;;) {
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        if (!source->getBuffer(data, frames) || (frames > 0 && !data)) {
            // A broken stream: leave it alone until the capture object has
            // opened a new one.
            source_ = nullptr;
            return;
        }
        if (frames == 0)
            return;
        // The picture needs far fewer values than the stream carries, so runs
        // of four floats are averaged down to one. Only whole runs inside the
        // packet's own bytes are read.
        const uint64_t floats = uint64_t(frames) * blockAlign / sizeof(float);
        const uint64_t groups = std::min<uint64_t>((uint64_t(frames) + 3) / 4, floats / 4);
        // A long packet would push its own start out again: skip its older samples.
        const uint64_t first = groups > kHistory ? groups - kHistory : 0;
        int count = 0;
        for (uint64_t g = first; g < groups; ++g) {
            float f[4];
            std::memcpy(f, data + g * sizeof f, sizeof f);
            values[count++] = (f[0] + f[1] + f[2] + f[3]) * 0.25f * scale;
        }
        addValues(values, count);
        if (analyseSink)
            analyseSink(data, frames);
        source->releaseBuffer(frames);
    }
}

void PictureEngine::addValues(const float *values, int count)
{
    if (count <= 0)
        return;
    const int kept = kHistory - count;
    std::memmove(history_.data(), history_.data() + count, kept * sizeof(float));
    std::memcpy(history_.data() + kept, values, count * sizeof(float));
}

// Turns the recent input into bar levels. Doubling each value fills the
// transform from a short history; tapering the older half keeps its abrupt
// start from showing up as treble that is not there; and a signal that sits
// off zero must not light the bass, so the zero-frequency bin is replaced by
// the one beside it.
void PictureEngine::transformHistory()
{
    for (int i = 0; i < kHistory; ++i)
        work_[2 * i] = work_[2 * i + 1] = history_[i];
    for (int j = 0; j < kColumns; ++j)
        work_[j] *= taper_[j];
    transform_.transform(work_.data(), work_.data());
    work_[0] = work_[2];
    for (int i = 0; i < kColumns; ++i)
        work_[i] *= trebleWeight_[i];
}

void PictureEngine::holdPeaks()
{
    for (int b = 0; b < kBins; ++b) {
        const float re = work_[2 * b];
        const float im = work_[2 * b + 1];
        const float m = float(std::sqrt(double(re * re + im * im)));
        // log10(0) is -inf: silence simply loses against the held bar.
        float v = 0.5f * float(std::log10(double(1.1f * m))) + 0.9f * m;
        if (v > 1.0f)
            v = 1.0f;
        float &peak = heldLevels_[4 * b];
        if (v > peak)
            peak = v;
        if (peak < 0.0f)
            peak = 0.0f;
        heldLevels_[4 * b + 1] = heldLevels_[4 * b + 2] = heldLevels_[4 * b + 3] = peak;
    }
}

// Softens the bars sideways so that neighbouring columns move together.
// Working in place, left to right, is deliberate: it gives the picture its
// slight lean to the right. Near the ends the window shrinks instead of
// reaching past the edge.
void PictureEngine::smooth()
{
    const int w = kSmoothWidth;
    float *s = heldLevels_.data();
    for (int i = 0; i < w; ++i) {
        const int n = i + w + 1;
        float left = 0.0f;
        for (int j = 0; j < n; ++j)
            left += s[j];
        s[i] = left / float(n);
        float right = 0.0f;
        for (int j = kColumns - n; j < kColumns; ++j)
            right += s[j];
        s[kColumns - 1 - i] = right / float(n);
    }
    for (int i = w; i <= kColumns - 1 - w; ++i) {
        float sum = s[i];
        for (int j = 1; j <= w; ++j)
            sum += s[i - j] + s[i + j];
        s[i] = sum / float(2 * w + 1);
    }
}

bool PictureEngine::present(const float *levels)
{
    if (levels != shownLevels_.data())
        std::copy(levels, levels + kColumns, shownLevels_.begin());
    if (wheelTurn_ >= 360.0f)
        wheelTurn_ = 0.0f;
    if (wheelTurn_ < 0.0f)
        wheelTurn_ = 360.0f;
    palette_.paint(colourScheme_, wheelTurn_);
    wheelTurn_ += kWheelStep;

    // Nothing would change on screen: skip the render and the swap.
    const Lit lit = litCells(shownLevels_.data());
    if (lit == shown_ && !(lit.any() && palette_.moved()))
        return false;
    // Rows that were dark in the hidden grid and stay dark need no writing;
    // with most music that is the bulk of the picture.
    const int firstRow = kRows - std::max(lit.tallest(), behind_.tallest());
    render(shownLevels_.data(), firstRow, lit.bar > 0 || behind_.bar > 0, *hidden_);
    {
        std::lock_guard<std::mutex> lock(gridMutex_);
        std::swap(onShow_, hidden_);
    }
    behind_ = shown_;
    shown_ = lit;
    return true;
}

int PictureEngine::Lit::tallest() const
{
    return *std::max_element(rows.begin(), rows.end());
}

bool PictureEngine::Lit::any() const
{
    return bar > 0 || std::any_of(rows.begin(), rows.end(), [](uint8_t n) { return n > 0; });
}

// Works out from the levels alone what render() will light, so two pictures
// can be compared without drawing either. The thresholds are multiples of
// powers of two, so these counts match render()'s comparisons exactly.
PictureEngine::Lit PictureEngine::litCells(const float *levels)
{
    Lit lit;
    for (int c = 0; c < kColumns; ++c) {
        const float x = levels[c] * float(kRows);
        lit.rows[c] = x > 63.0f ? 63 : x > 1.0f ? uint8_t(std::ceil(x) - 1) : 0;
    }
    const float reach = (levels[kBassColumn] - kBassFloor) * kBarColumnsPerLevel;
    lit.bar = reach > 128.0f ? 128 : reach > 0.0f ? uint8_t(std::ceil(reach)) : 0;
    return lit;
}

// Bars grow upwards from the bottom row; the top row holds the bass bar,
// which spreads from the middle in both directions as the bass rises. Rows
// above firstRow (and the top row unless `bar`) are left alone: the caller
// has made sure they are dark in both the old and the new picture.
void PictureEngine::render(const float *levels, int firstRow, bool bar, Grid &out) const
{
    const uint32_t *row0 = palette_.rowColours(0);
    const float bass = levels[kBassColumn] - kBassFloor;
    constexpr float levelPerColumn = 1.0f / kBarColumnsPerLevel;
    for (int c = 0; bar && c < kColumns; ++c) {
        const float reach =
            c < 128 ? float(127 - c) * levelPerColumn : float(c - 128) * levelPerColumn;
        out[c] = bass > reach ? row0[c] : 0;
    }
    // The rows split the level range evenly; the bottom row lights first.
    constexpr float levelPerRow = 1.0f / kRows;
    for (int r = std::max(1, firstRow); r < kRows; ++r) {
        const float threshold = float(kRows - r) * levelPerRow;
        uint32_t *to = out.data() + r * kColumns;
        uint32_t plain = 0;
        if (palette_.rowIsPlain(r, plain))
            renderPlainRow(levels, threshold, plain, to);
        else
            renderRow(levels, threshold, palette_.rowColours(r), to);
    }
}
