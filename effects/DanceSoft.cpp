/*
 * Shows the spectrum as rising bars, one per key column. For each frame columnValues spreads the
 * bands over the columns, drawFrame moves the stored bar heights towards those values, and
 * paintColumn writes the lit keys before the frame is sent. Heights persist between frames,
 * through silence and layout reloads alike.
 */
#include "effects/DanceSoft.h"

#include "effects/BarMath.h"

#include <algorithm>
#include <cstring>

DanceSoft::DanceSoft()
{
    // Built once here because buildPalette appends; initLayout and releaseLayout leave the palette
    // alone, so a reload neither doubles nor empties it.
    buildPalette();
}

void DanceSoft::initLayout()
{
    auto reader = openCurrentLayout();
    std::lock_guard<std::mutex> locker(layoutLock);
    // Emptied before the reader is checked: if no layout opens, no columns remain and drawFrame
    // sends nothing for a sounding frame.
    layoutSections.clear();
    columns.clear();
    if (!reader)
        return;
    layoutSections.append(readSignedSection(*reader, "Key_Rows"));
    columns = layoutSections.first();
    layoutReady = true;
}

void DanceSoft::releaseLayout()
{
    std::lock_guard<std::mutex> locker(layoutLock);
    layoutSections.clear();
    columns.clear();
}

std::array<float, DanceSoft::kMaxColumns>
DanceSoft::columnValues(const float *bands, int count, int columnCount)
{
    std::array<float, kMaxColumns> values{};
    columnCount = std::min(columnCount, kMaxColumns);
    const int extra = columnCount - count;
    if (extra <= 0) {
        std::copy(bands, bands + columnCount, values.begin());
        return values;
    }
    if (count <= 0)
        return values;
    // The run ends just before the last band; it is clipped at band 0 when
    // the columns outnumber the bands twice over.
    const int end = count - 1;
    // The moved band takes one column and the run two per band, so start + 1 + 2 * run equals
    // columnCount unless start was clipped. 8 bands on 20 columns clip: column 0 shows band 7,
    // columns 1-14 show bands 0-6 twice each, and columns 15-19 stay 0.
    const int start = std::max(end - extra, 0);
    const int run = end - start;
    std::copy(bands, bands + start, values.begin());
    values[start] = bands[end];
    for (int k = 0; k < 2 * run && start + 1 + k < columnCount; ++k)
        values[start + 1 + k] = bands[start + k / 2];
    return values;
}

void DanceSoft::drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float)
{
    // Stored before the silence check because clearKeyboard darkens whatever device points at.
    device = Hid;
    if (count == 0) {
        clearKeyboard();
        return;
    }
    const bool mixed = mixedColour;
    const bool wireless = isWireless(device);
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        const int columnCount = std::min<int>(columns.size(), kMaxColumns);
        if (columnCount == 0)
            return;
        const auto values = columnValues(bands, count, columnCount);
        std::memset(frame, 0, sizeof frame);
        for (int c = 0; c < columnCount; ++c) {
            const KeyGroup &column = columns[c];
            const int length = quint8(column.size());
            const float target = fitLevel(values[c] * 5.0f, length);
            float h = barHeights[c] > target ? barHeights[c] - 1.0f : target;
            // A band loud enough to wrap the byte count of whole columns
            // would leave a bar far above the column that takes many frames
            // to sink back into view.
            h = std::min(std::max(h, 0.0f), float(length));
            paintColumn(column, h, mixed, wireless);
            barHeights[c] = h;
        }
    }
    sendFrame(frame, device);
    // Keys up a column are two entries apart, so turning by one moves each colour down one key
    // every two frames on a cabled keyboard.
    if (mixed)
        rotatePalette(1);
}

void DanceSoft::paintColumn(const KeyGroup &column, float height, bool mixed, bool wireless)
{
    for (int i = 0; i < height && i < column.size(); ++i) {
        // A gap still counts towards the height, so a bar ending exactly on one shows no
        // half-bright key.
        if (column[i] < 0)
            continue;
        QColor colour(effectColour[0], effectColour[1], effectColour[2]);
        if (mixed)
            colour = paletteColour(wireless ? 0 : quint8((2 * i) % 256));
        int r = colour.red(), g = colour.green(), b = colour.blue();
        if (float(i) == height - 1.0f) {
            r /= 2;
            g /= 2;
            b /= 2;
        }
        writeKey(frame, column[i], uint8_t(r), uint8_t(g), uint8_t(b));
    }
}
