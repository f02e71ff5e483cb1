#pragma once

// Sine (type 174): a wave of single keys, one per column, that travels from
// frame to frame. Quiet music gives a low square wave between two middle rows,
// drawn as three quick frames whose segments widen; louder music gives a
// zig-zag (triangle) wave whose starting row bounces from frame to frame.
//
// Layout: Key_Rows columns read by the signed rule into a fixed grid of
// kRows x kColumns cells (row 0 the bottom row, -1 where there is no key), and
// the keyboard's row count from Key_Columns/Index_numble. Only five- and
// six-row keyboards are drawn.
//
// A drawFrame call sends one triangle frame and waits 30 ms, or three square
// frames with 30 ms after each on a cabled keyboard.

#include "effects/Effect.h"

class SineWaves : public Effect
{
    Q_OBJECT
public:
    static constexpr int kRows = 6;
    static constexpr int kColumns = 23;
    static constexpr unsigned long kFramePauseMs = 30;

    SineWaves();

    void initLayout() override;
    // Empties the layout list; the grid and the wave stay.
    void releaseLayout() override;
    int effectType() override { return 174; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;

    // One frame of a zig-zag between the rows top and bottom (top > bottom).
    void triangleWave(qint16 top, qint16 bottom);
    // Three frames of a square wave between the rows upper and lower.
    void squareWave(qint16 upper, qint16 lower);

    qint16 keyTable[kRows][kColumns];
    quint8 rowCount = 5;
    qint16 waveStart = 0;
    qint16 startStep = 1;
    qint16 waveRow = 0;
    qint16 rowStep = 1;

private:
    void lightCell(int row, int column);
};
