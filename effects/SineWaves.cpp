/*
 * Draws a travelling wave over a grid of key offsets. initLayout fills the grid under layoutLock;
 * drawFrame ignores the band levels, turns the overall level into a height and picks the square
 * wave or one of two triangle waves, which paint the shared frame through lightCell and send it.
 * waveStart, startStep and rowStep survive between calls, and that memory makes the wave move.
 */
#include "effects/SineWaves.h"

#include "effects/BarMath.h"

#include <QThread>
#include <algorithm>
#include <cstring>

SineWaves::SineWaves()
{
    std::fill(&keyTable[0][0], &keyTable[0][0] + kRows * kColumns, qint16(-1));
    buildPalette();
}

void SineWaves::initLayout()
{
    auto reader = openCurrentLayout();
    std::lock_guard<std::mutex> locker(layoutLock);
    // Cleared before the reader is checked, so a failed load leaves a grid without keys rather
    // than the previous layout's.
    std::fill(&keyTable[0][0], &keyTable[0][0] + kRows * kColumns, qint16(-1));
    if (!reader)
        return;
    const LayoutSection columns = readSignedSection(*reader, "Key_Rows");
    // The section lists keys column by column while the grid is indexed row first; surplus columns
    // and rows are dropped.
    for (int c = 0; c < std::min<int>(columns.size(), kColumns); ++c)
        for (int k = 0; k < std::min<int>(columns[c].size(), kRows); ++k)
            keyTable[k][c] = columns[c][k];
    layoutSections.append(columns);
    rowCount = quint8(std::min(groupCount(*reader, "Key_Columns"), 255));
    layoutReady = true;
}

void SineWaves::releaseLayout()
{
    std::lock_guard<std::mutex> locker(layoutLock);
    layoutSections.clear();
}

void SineWaves::drawFrame(const float *, quint8 count, KeyboardRecord *Hid, float Indb)
{
    if (count == 0)
        return;
    const int n = rowCount;
    device = Hid;
    const float x = std::max(fitLevel(Indb, n), 0.0f);
    // The middle rows and the wave heights suit five- and six-row keyboards
    // only; other row counts draw nothing.
    if (n != 5 && n != 6)
        return;
    if (x > 0.3f && x < 2.0f)
        squareWave(3, 2);
    else if (x > 2.0f && x < 4.0f)
        triangleWave(qint16(n - 2), 1);
    else if (x > 4.0f)
        triangleWave(qint16(n - 1), 0);
}

void SineWaves::lightCell(int row, int column)
{
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns)
        return;
    const qint16 offset = keyTable[row][column];
    // A cell without a key returns before the palette turns, so gaps use up no colour.
    if (offset < 0)
        return;
    if (mixedColour) {
        // Every lit key takes the next colour of the wheel.
        const QColor c = paletteColour(0);
        rotatePalette(1);
        writeKey(frame, offset, uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    } else {
        writeKey(frame, offset, effectColour[0], effectColour[1], effectColour[2]);
    }
}

void SineWaves::triangleWave(qint16 top, qint16 bottom)
{
    if (waveStart >= top) {
        startStep = -1;
        waveStart = top;
    }
    if (waveStart <= bottom) {
        startStep = 1;
        waveStart = bottom;
    }
    // With top 4 and bottom 1, waveStart goes 2, 3, 4, 3, 2, 1, 2 from call to call.
    waveStart += startStep;
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        std::memset(frame, 0, sizeof frame);
        waveRow = waveStart;
        for (int c = 0; c < kColumns; ++c) {
            lightCell(waveRow, c);
            // Crest and trough are three keys wide.
            if (waveRow >= top || waveRow <= bottom) {
                // With the same rows, starting at row 2 and rising, columns 0 to 9 get rows 2, 3,
                // 4, 4, 4, 3, 2, 1, 1, 1.
                rowStep = waveRow >= top ? -1 : 1;
                for (int k = 0; k < 2 && c + 1 < kColumns; ++k)
                    lightCell(waveRow, ++c);
            }
            waveRow += rowStep;
        }
    }
    // layoutLock is free again here, so loading a layout need not wait for the send and the pause.
    sendFrame(frame, device);
    QThread::msleep(kFramePauseMs);
}

void SineWaves::squareWave(qint16 upper, qint16 lower)
{
    waveStart = waveStart < upper ? upper : lower;
    waveRow = waveStart;
    for (int w = 1; w <= 3; ++w) {
        {
            std::lock_guard<std::mutex> locker(layoutLock);
            std::memset(frame, 0, sizeof frame);
            for (int c = 0; c < w; ++c)
                lightCell(waveRow, c);
            // Segments of w + 1 keys alternate between the rows with one dark
            // column before each.
            for (int p = w; p < kColumns; p += w + 2) {
                // With w = 1, column 0 is lit, 1 is dark, 2 and 3 are lit in the other row, and 4
                // is dark.
                waveRow = waveRow == upper ? lower : upper;
                for (int c = p + 1; c <= p + w + 1 && c < kColumns; ++c)
                    lightCell(waveRow, c);
            }
        }
        sendFrame(frame, device);
        if (!isWireless(device))
            QThread::msleep(kFramePauseMs);
    }
}
