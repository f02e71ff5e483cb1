#include "audio/SpectrumEngine.h"

#include "audio/LoopbackBackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kDecay = 50.0f / 100.0f;
constexpr int kSmoothWidth = 8;
constexpr int kPaletteBrightness = 100;
constexpr int kBins = 64;      // transform bins shown, four columns each
constexpr int kBassColumn = 5; // the display level that drives the top row's bar

// One row of bars: a branch-free select the compiler turns into vector code.
void renderRow(const float *__restrict levels, float threshold, const uint32_t *__restrict colours,
               uint32_t *__restrict out)
{
    for (int c = 0; c < spectrum::kColumns; ++c)
        out[c] = colours[c] & (0u - uint32_t(levels[c] > threshold));
}

void renderPlainRow(const float *__restrict levels, float threshold, uint32_t colour,
                    uint32_t *__restrict out)
{
    for (int c = 0; c < spectrum::kColumns; ++c)
        out[c] = colour & (0u - uint32_t(levels[c] > threshold));
}

} // namespace

SpectrumEngine::SpectrumEngine() : palette_(kPaletteBrightness)
{
    reset();
}

SpectrumEngine *SpectrumEngine::instance()
{
    static SpectrumEngine *engine = new SpectrumEngine;
    return engine;
}

void SpectrumEngine::reset()
{
    gain_ = kDefaultGain;
    colorType_ = kDefaultColorType;
    hue_ = 0.0f;
    const double twoPi = 8 * std::atan(1.0);
    for (int i = 0; i < kColumns; ++i) {
        hann_[i] = float((1 - std::cos(twoPi * i / 256)) * 0.5);
        tilt_[i] = float(i) * 0.00390625f * 0.5f + 0.04f;
    }
    spectrum_.fill(0.0f);
}

void SpectrumEngine::setSource(LoopbackBackend *source)
{
    source_ = source;
}

void SpectrumEngine::setGain(int gain)
{
    // A negative gain draws the same picture as its positive counterpart and
    // would let the automatic gain run away below zero.
    gain_ = std::max(0, gain);
}

void SpectrumEngine::setColorType(int type)
{
    colorType_ = type;
}

bool SpectrumEngine::tick(const PacketSink &analyseSink)
{
    analyse(analyseSink);
    return present(displayLevels_.data());
}

void SpectrumEngine::analyse(const PacketSink &analyseSink)
{
    for (float &s : spectrum_)
        s *= kDecay;
    drainPackets(analyseSink);
    transformHistory();
    holdPeaks();
    smooth();
    displayLevels_ = spectrum_;
}

void SpectrumEngine::drainPackets(const PacketSink &analyseSink)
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
        // Groups of four floats, ceil(frames / 4) of them, but none that would
        // reach past the packet: a one-frame stereo packet adds nothing.
        const uint64_t floats = uint64_t(frames) * blockAlign / sizeof(float);
        const uint64_t groups = std::min<uint64_t>((uint64_t(frames) + 3) / 4, floats / 4);
        // Only the newest kHistory values survive the packet.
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

void SpectrumEngine::addValues(const float *values, int count)
{
    if (count <= 0)
        return;
    const int kept = kHistory - count;
    std::memmove(history_.data(), history_.data() + count, kept * sizeof(float));
    std::memcpy(history_.data() + kept, values, count * sizeof(float));
}

// The history as 512 samples, each value twice, the older half windowed;
// then the scaled transform, bin 0 replaced by bin 1, and the tilt.
void SpectrumEngine::transformHistory()
{
    for (int i = 0; i < kHistory; ++i)
        work_[2 * i] = work_[2 * i + 1] = history_[i];
    for (int j = 0; j < kColumns; ++j)
        work_[j] *= hann_[j];
    transform_.transform(work_.data(), work_.data());
    work_[0] = work_[2];
    for (int i = 0; i < kColumns; ++i)
        work_[i] *= tilt_[i];
}

void SpectrumEngine::holdPeaks()
{
    for (int b = 0; b < kBins; ++b) {
        const float re = work_[2 * b];
        const float im = work_[2 * b + 1];
        const float m = float(std::sqrt(double(re * re + im * im)));
        // A magnitude of 0 gives minus infinity, which never raises a peak.
        float v = 0.5f * float(std::log10(double(1.1f * m))) + 0.9f * m;
        if (v > 1.0f)
            v = 1.0f;
        float &peak = spectrum_[4 * b];
        if (v > peak)
            peak = v;
        if (peak < 0.0f)
            peak = 0.0f;
        spectrum_[4 * b + 1] = spectrum_[4 * b + 2] = spectrum_[4 * b + 3] = peak;
    }
}

// A moving mean of 2 * 8 + 1 columns, worked out in place: a column's left
// neighbours are already smoothed when it is reached, which gives the bars
// their slight lean. Near the edges the window is cut to the first or last
// i + 9 columns as they stand at that moment.
void SpectrumEngine::smooth()
{
    const int w = kSmoothWidth;
    float *s = spectrum_.data();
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

bool SpectrumEngine::present(const float *levels)
{
    if (levels != displayLevels_.data())
        std::copy(levels, levels + kColumns, displayLevels_.begin());
    if (hue_ >= 360.0f)
        hue_ = 0.0f;
    if (hue_ < 0.0f)
        hue_ = 360.0f;
    palette_.paint(colorType_, hue_);
    hue_ += kHueStep;

    // The same cells lit in the same colours: the front grid already holds
    // this picture, and rendering and swapping would change nothing.
    const Lit lit = litCells(displayLevels_.data());
    if (lit == shown_ && !(lit.any() && palette_.moved()))
        return false;
    // Rows dark in the back grid's old picture and in the new one stay as
    // they are: under most music the upper rows are never touched.
    const int firstRow = kRows - std::max(lit.tallest(), behind_.tallest());
    render(displayLevels_.data(), firstRow, lit.bar > 0 || behind_.bar > 0, *back_);
    {
        std::lock_guard<std::mutex> lock(gridMutex_);
        std::swap(front_, back_);
    }
    behind_ = shown_;
    shown_ = lit;
    return true;
}

int SpectrumEngine::Lit::tallest() const
{
    return *std::max_element(rows.begin(), rows.end());
}

bool SpectrumEngine::Lit::any() const
{
    return bar > 0 || std::any_of(rows.begin(), rows.end(), [](uint8_t n) { return n > 0; });
}

// Counts the cells that render() lights: a row r (1..63) lights while the
// level exceeds (64 - r) / 64, so a level L lights the rows k < 64 L, k =
// 1..63; the bar reaches the columns j < 128 b away from the centre. The
// scaling by powers of two is exact, so the counts agree with render().
SpectrumEngine::Lit SpectrumEngine::litCells(const float *levels)
{
    Lit lit;
    for (int c = 0; c < kColumns; ++c) {
        const float x = levels[c] * 64.0f;
        lit.rows[c] = x > 63.0f ? 63 : x > 1.0f ? uint8_t(std::ceil(x) - 1) : 0;
    }
    const float reach = (levels[kBassColumn] - 0.05f) * 128.0f;
    lit.bar = reach > 128.0f ? 128 : reach > 0.0f ? uint8_t(std::ceil(reach)) : 0;
    return lit;
}

// Rows 1..63: a cell is lit while its column's level is above the row's
// threshold (row 63 lights first, row 1 only near full level). Row 0: a bar
// from the centre, b * 128 columns to each side, b the bass level less 0.05.
// Only row 0 (when `bar`) and rows firstRow..63 are written; the caller knows
// the others are dark before and after.
void SpectrumEngine::render(const float *levels, int firstRow, bool bar, Grid &out) const
{
    const uint32_t *row0 = palette_.rowColours(0);
    const float bass = levels[kBassColumn] - 0.05f;
    for (int c = 0; bar && c < kColumns; ++c) {
        const float reach = c < 128 ? float(127 - c) * 0.0078125f : float(c - 128) * 0.0078125f;
        out[c] = bass > reach ? row0[c] : 0;
    }
    for (int r = std::max(1, firstRow); r < kRows; ++r) {
        const float threshold = float(64 - r) * 0.015625f;
        uint32_t *to = out.data() + r * kColumns;
        uint32_t plain = 0;
        if (palette_.rowIsPlain(r, plain))
            renderPlainRow(levels, threshold, plain, to);
        else
            renderRow(levels, threshold, palette_.rowColours(r), to);
    }
}
