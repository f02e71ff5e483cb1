#pragma once

// Turns the loopback audio into the moving picture that effect 428 shows:
// 256 columns by 64 rows, each column a level bar for a band of frequencies,
// and along the top row a bar that widens from the middle as the bass gets
// louder. The effect then reads one cell of the picture per key.
//
// Grids hold packed colours 0x00BBGGRR; cell (row r, column c) is word
// r * 256 + c, row 0 at the top (see SpectrumPalette.h).
//
// One tick:
//  - the display spectrum decays by half;
//  - every waiting packet is drained from the source and handed to the sink;
//    its first ceil(frames / 4) groups of four floats (never past the packet's
//    end) enter a history of the last 256 values, each the group's mean times
//    2 * gain;
//  - the 512-point transform of the history (each value twice, the older
//    half Hann-windowed), tilted towards the high bins, gives 64 magnitudes,
//    each held as a peak in four adjacent columns (0..1) and smoothed over
//    8 columns either side;
//  - the palette is painted, the bars rendered into the back grid, and the
//    back grid becomes the front grid; the hue turns by 5 degrees. A picture
//    that would light the same cells in the same colours as the front grid
//    is neither rendered nor swapped in: the front grid already shows it.
// Decay, peak hold and hue all advance per tick. The capture loop runs one
// tick per packet (one per device period in silence; packets that came while
// a frame was drawn get their ticks together when it ends), so the picture
// moves with the audio, never faster on a faster machine.
//
// Threads: tick, reset and setSource on the capture side (reset and setSource
// only while no tick runs); the draw thread reads the front grid through
// withFrontGrid, serialised with the swap by the grid mutex. gain and
// colorType are atomics that the page (main thread) and the effect's
// automatic gain (draw thread) write at any time; a tick reads each once.

#include "audio/PacketEngine.h"
#include "audio/SpectrumPalette.h"
#include "audio/SpectrumTransform.h"

#include <array>
#include <atomic>
#include <mutex>

class SpectrumEngine : public PacketEngine
{
public:
    static constexpr int kColumns = spectrum::kColumns;
    static constexpr int kRows = spectrum::kRows;
    static constexpr int kHistory = 256;
    static constexpr int kDefaultGain = 540;
    static constexpr int kDefaultColorType = 5;
    static constexpr float kHueStep = 5.0f;
    using Grid = spectrum::Grid;

    SpectrumEngine();
    // The program's engine, created on first call, never destroyed.
    static SpectrumEngine *instance();

    void reset() override;
    void setSource(LoopbackBackend *source) override;
    bool tick(const PacketSink &analyse) override;
    void setGain(int gain) override;
    void setColorType(int type) override;

    int gain() const { return gain_; }
    int colorType() const { return colorType_; }
    float hue() const { return hue_; }
    bool hasSource() const { return source_ != nullptr; }

    // The analysis half of a tick: decay, packets, transform, peak hold and
    // smoothing into displayLevels().
    void analyse(const PacketSink &analyse);
    // The picture half of a tick for the given bar heights (256 entries,
    // 0..1): palette, render, swap, hue step. False when the picture is
    // surely the one before; true when it may differ.
    bool present(const float *levels);

    const std::array<float, kColumns> &spectrum() const { return spectrum_; }
    const std::array<float, kColumns> &displayLevels() const { return displayLevels_; }

    // Calls read(front grid) under the grid mutex; keep it short.
    template <typename Read> void withFrontGrid(Read &&read) const
    {
        std::lock_guard<std::mutex> lock(gridMutex_);
        read(static_cast<const Grid &>(*front_));
    }

private:
    void drainPackets(const PacketSink &analyse);
    void addValues(const float *values, int count);
    void transformHistory();
    void holdPeaks();
    void smooth();
    void render(const float *levels, int firstRow, bool bar, Grid &out) const;

    // What decides which cells are lit: per column the number of lit rows
    // among 1..63, and the bass bar's reach to each side of the centre.
    struct Lit {
        std::array<uint8_t, kColumns> rows{};
        uint8_t bar = 0;
        bool operator==(const Lit &other) const { return rows == other.rows && bar == other.bar; }
        bool any() const;
        int tallest() const; // the most lit rows of any column
    };
    static Lit litCells(const float *levels);
    Lit shown_;  // of the front grid
    Lit behind_; // of the back grid

    std::atomic<LoopbackBackend *> source_{nullptr};
    std::atomic<int> gain_{kDefaultGain};
    std::atomic<int> colorType_{kDefaultColorType};
    float hue_ = 0.0f;

    std::array<float, kColumns> spectrum_{};
    std::array<float, kColumns> displayLevels_{};
    // The last kHistory input values, oldest first.
    std::array<float, kHistory> history_{};
    std::array<float, kHistory> hann_{};
    std::array<float, kColumns> tilt_{};
    std::array<float, SpectrumTransform::kSize> work_{};
    SpectrumTransform transform_;

    SpectrumPalette palette_;
    Grid grids_[2]{};
    mutable std::mutex gridMutex_;
    Grid *front_ = &grids_[1];
    Grid *back_ = &grids_[0];
};
