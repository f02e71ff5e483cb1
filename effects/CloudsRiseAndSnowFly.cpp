/*
 * Draws keyboard rows as bars, each following one band of the spectrum. initLayout loads the rows
 * and the palette; drawFrame then turns band levels into bar heights, paints them and sends the
 * frame. The heights carry over between frames, which is what makes a bar sink gradually.
 * layoutLock guards rows and palette against a reload during painting.
 */
#include "effects/CloudsRiseAndSnowFly.h"

#include "effects/BarMath.h"

#include <algorithm>
#include <cstring>

void CloudsRiseAndSnowFly::initLayout()
{
    auto reader = openCurrentLayout();
    std::lock_guard<std::mutex> locker(layoutLock);
    buildPalette();
    if (!reader)
        return;
    LayoutSection rows = readSignedSection(*reader, "Key_Columns");
    for (KeyGroup &row : rows)
        row.erase(std::remove_if(row.begin(), row.end(), [](qint16 k) { return k < 0; }),
                  row.end());
    // Sections are appended and keyRows takes the first, so releaseLayout must empty the list
    // before a reload or the earlier rows stay in use.
    layoutSections.append(rows);
    keyRows = layoutSections.first();
    layoutReady = true;
}

void CloudsRiseAndSnowFly::releaseLayout()
{
    std::lock_guard<std::mutex> locker(layoutLock);
    layoutSections.clear();
    palette.clear();
    keyRows.clear();
}

int CloudsRiseAndSnowFly::bandOfRow(int r, int rowCount, int count)
{
    // 16 bands on 5 rows give a step of 3 and bands 0, 2, 5, 8, 11. With a step of 0 the formula
    // gives -1, hence the floor at 0.
    if (r == 0 || rowCount <= 0)
        return 0;
    const int step = quint8(count / rowCount);
    return std::max(r * step - 1, 0);
}

void CloudsRiseAndSnowFly::drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid,
                                                 float)
{
    if (!layoutReady || count == 0)
        return;
    device = Hid;
    const bool mixed = mixedColour;
    const bool wireless = isWireless(device);
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        std::memset(frame, 0, sizeof frame);
        const int rowCount = std::min<int>(keyRows.size(), kMaxRows);
        for (int r = 0; r < rowCount; ++r) {
            const KeyGroup &row = keyRows[r];
            const int length = quint8(row.size());
            const float target =
                fitLevel(bands[bandOfRow(r, keyRows.size(), count)] * 10.0f, length);
            // A falling bar may pass its target by part of a key and then snap up to it: from 4
            // towards 2.5 it goes 3, 2, 2.5.
            float h = barHeights[r] > target ? barHeights[r] - 1.0f : target;
            h = std::min(std::max(h, 0.0f), float(length));
            QColor colour(effectColour[0], effectColour[1], effectColour[2]);
            if (mixed)
                colour = paletteColour(wireless ? 0 : quint8(r));
            paintRow(row, h, colour);
            barHeights[r] = h;
        }
    }
    sendFrame(frame, device);
    if (mixed) {
        // A keyboard change may be rebuilding the palette meanwhile.
        std::lock_guard<std::mutex> locker(layoutLock);
        rotatePalette(wireless ? 50 : 1);
    }
}

void CloudsRiseAndSnowFly::paintRow(const KeyGroup &row, float height,
                                                const QColor &colour)
{
    for (int i = 0; i < height && i < row.size(); ++i) {
        int r = colour.red(), g = colour.green(), b = colour.blue();
        // Only a whole height dims its last key: 3.0 lights three keys with the third halved, 2.5
        // lights three at full strength.
        if (float(i) == height - 1.0f) {
            r /= 2;
            g /= 2;
            b /= 2;
        }
        writeKey(frame, row[i], uint8_t(r), uint8_t(g), uint8_t(b));
    }
}
