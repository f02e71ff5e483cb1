#pragma once

// Blooming Passion (type 173): flowers bloom on the keyboard. A pattern is a
// set of rings of keys around a small core; the level (ten times the signal
// level, modulo the smallest ring count of the patterns) says how many rings,
// counted from the core, are lit, moving one ring per frame. The first frame
// of music shows a pattern, and every 31 frames the next one takes its
// place, so the flower wanders. The outermost lit ring is dim grey, the inner rings in
// their colours; in mixed colour each ring takes its own palette entry and the
// palette turns every frame.
//
// Layout: Blooming_passion, RowButton_i one pattern, rings separated by '|',
// keys by ','; pieces read by the unsigned rule, so an empty piece is a
// placeholder (0) that lights nothing. Behind the wireless receiver the level
// counts modulo 5 and every ring has the same colour, so that the
// colour-grouped reports stay few.

#include "effects/Effect.h"

#include <deque>

class BloomingPassion : public Effect
{
    Q_OBJECT
public:
    static constexpr double kGrey = 90.0;
    // Frames a pattern is shown before the next one takes its place.
    static constexpr quint8 kFramesPerPattern = 31;
    static constexpr quint8 kWirelessModulus = 5;
    // Pause after darkening on silence: it paces the darkening reports.
    static constexpr int kSilencePauseMs = 10;

    BloomingPassion() = default;

    // Reads the patterns in file order; the palette holds the wheel twice.
    void initLayout() override;
    // Empties the patterns, the layout and the palette; the pattern on show,
    // the level and the frame count stay.
    void releaseLayout() override;
    int effectType() override { return 173; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;
    // Paints and sends one frame with `level` rings of the current pattern lit.
    void paintBloom(double level);

    std::deque<LayoutSection> patterns;
    LayoutSection currentRings;
    quint8 frameCounter = 0;
    quint8 levelModulus = 99;
    double bloomLevel = 0.0;

private:
    struct Colour {
        uint8_t rgb[3];
    };
    Colour ringColour(int ring) const;
    void nextPatternWhenDue();
    void paint(double level);
};
