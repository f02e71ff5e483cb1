#pragma once

// Dazzling Rock (type 169): rings of keys around a centre key swell and shrink
// with the music. The level (ten times the signal level, modulo the ring
// count) says how many rings are lit; the lit count climbs one ring per frame
// and falls one ring per frame. The outermost lit ring is white; when only the
// centre is lit it alternates between white and 30 % of its colour. In mixed
// colour each ring takes its own palette entry and the palette turns every
// frame, so the colours stream outwards. A painted frame carries 0xAB, 0xBA in
// bytes 0 and 1.
//
// Layout: Dazzling_rock, RowButton_1 the centre, each further entry one ring;
// pieces read by the unsigned rule, anything that is not an offset is a
// placeholder that lights nothing. Behind the wireless receiver only half the
// rings take part and every ring has the same colour, so that the
// colour-grouped reports stay few.

#include "effects/Effect.h"

class DazzlingRock : public Effect
{
    Q_OBJECT
public:
    static constexpr qint16 kPlaceholder = -1;
    static constexpr uint8_t kMarkA = 0xAB;
    static constexpr uint8_t kMarkB = 0xBA;
    static constexpr double kBlinkFactor = 0.3;
    // Pause after a frame in which the level fell a ring: it slows the
    // falling edge on the keyboard.
    static constexpr int kFallPauseMs = 5;

    DazzlingRock() = default;

    // Reads the rings, builds the palette and starts from no lit ring.
    void initLayout() override;
    // Waits 200 ms for a frame in progress, then empties the rings, the
    // layout and the palette.
    void releaseLayout() override;
    int effectType() override { return 169; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;
    // Paints and sends one frame with `level` rings lit (a whole number).
    void paintRings(double level);

    QVector<KeyGroup> rings;
    quint8 ringCount = 8;
    double ringLevel = 0.0;
    bool blink = false;

private:
    struct Colour {
        uint8_t rgb[3];
    };
    // The level's target for n rings; 0 when there is nothing to count with.
    double ringTarget(float Indb, quint8 n) const;
    Colour ringColour(int ring) const;
    void paint(int lit);
};
