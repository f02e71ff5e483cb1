#pragma once

// Draws the moving picture that the Dynamic Spectrum effect puts on the
// keys: bars for the music from the low notes on the left to the high ones on
// the right, with a bass meter along the top edge that opens from the middle.
// The effect colours each key from the cell of the picture under it. The
// colour words and the order of the cells are those of PicturePalette.h.
//
// Each tick the bars sink, the newest sound raises the ones it reaches, a
// small sideways blur softens the edges, and the colours are laid over the
// result in a hidden grid that then takes the place of the one on show. A
// tick that would show the same picture again changes nothing. The colour
// wheel turns by kWheelStep every tick.
//
// Pace: the capture loop gives the engine one tick per packet (per device
// period in silence; packets that piled up during a frame get theirs in a
// burst when it ends), so how fast the bars fall and the colours turn is tied
// to the audio clock, not to the speed of the machine.
//
// Threads: tick, reset and setSource come from the capture side (the last
// two only between ticks). The draw thread reads the picture on show through
// withShownGrid, which shares a mutex with the swap. The page and the
// effect's own gain steering may change the gain and the colour scheme at any
// moment, so each is read once per tick.

#include "audio/PacketEngine.h"
#include "audio/PicturePalette.h"
#include "audio/PictureTransform.h"

#include <array>
#include <atomic>
#include <mutex>

class PictureEngine : public PacketEngine
{
public:
    static constexpr int kColumns = picture::kColumns;
    static constexpr int kRows = picture::kRows;
    static constexpr int kHistory = 256;
    static constexpr int kDefaultGain = 540;
    static constexpr int kDefaultColourScheme = 5;
    static constexpr float kWheelStep = 5.0f;
    using Grid = picture::Grid;

    PictureEngine();
    // The program's engine, created on first call, never destroyed.
    static PictureEngine *instance();

    void reset() override;
    void setSource(LoopbackBackend *source) override;
    bool tick(const PacketSink &analyse) override;
    void setGain(int gain) override;
    void setColourScheme(int scheme) override;

    int gain() const { return gain_; }
    int colourScheme() const { return colourScheme_; }
    float wheelTurn() const { return wheelTurn_; }
    bool hasSource() const { return source_ != nullptr; }

    // First half of tick(): updates shownLevels() from the new audio.
    void analyse(const PacketSink &analyse);
    // Second half of tick(): draws bars of the given heights (256 of them,
    // 0..1) and shows them. Returns false only when the picture cannot have
    // changed.
    bool present(const float *levels);

    const std::array<float, kColumns> &heldLevels() const { return heldLevels_; }
    const std::array<float, kColumns> &shownLevels() const { return shownLevels_; }

    // Calls read(the grid on show) under the grid mutex; keep it short.
    template <typename Read> void withShownGrid(Read &&read) const
    {
        std::lock_guard<std::mutex> lock(gridMutex_);
        read(static_cast<const Grid &>(*onShow_));
    }

private:
    void drainPackets(const PacketSink &analyse);
    void addValues(const float *values, int count);
    void transformHistory();
    void holdPeaks();
    void smooth();
    void render(const float *levels, int firstRow, bool bar, Grid &out) const;

    // Enough to tell two pictures' lit cells apart: how many rows each
    // column lights below the top row, and how far the bass bar reaches.
    struct Lit {
        std::array<uint8_t, kColumns> rows{};
        uint8_t bar = 0;
        bool operator==(const Lit &other) const { return rows == other.rows && bar == other.bar; }
        bool any() const;
        int tallest() const; // the most lit rows of any column
    };
    static Lit litCells(const float *levels);
    Lit shown_;  // of the grid on show
    Lit behind_; // of the hidden grid

    std::atomic<LoopbackBackend *> source_{nullptr};
    std::atomic<int> gain_{kDefaultGain};
    std::atomic<int> colourScheme_{kDefaultColourScheme};
    float wheelTurn_ = 0.0f;

    std::array<float, kColumns> heldLevels_{};  // each bar's level, sinking between sounds
    std::array<float, kColumns> shownLevels_{}; // the held levels softened sideways: on show
    // Newest kHistory input values, oldest first.
    std::array<float, kHistory> history_{};
    std::array<float, kHistory> taper_{};        // eases the history in at its old end
    std::array<float, kColumns> trebleWeight_{}; // lifts the high bins against the bass
    std::array<float, PictureTransform::kSize> work_{};
    PictureTransform transform_;

    PicturePalette palette_;
    Grid grids_[2]{};
    mutable std::mutex gridMutex_;
    Grid *onShow_ = &grids_[1];
    Grid *hidden_ = &grids_[0];
};
