#pragma once

// Gurgling Stream (type 172): vertical level bars that flow from left to
// right. Each frame a bar height derived from the level enters at the leftmost
// key column and earlier heights move one column right; a bar lights its
// column from the bottom up and its top key brighter. With peakOnly (type 175)
// only the top key of each bar is lit.
//
// Layout: Key_Rows columns (unsigned rule; "-1" and other non-numbers are
// placeholders that keep their place and light nothing), and the column
// height from Clouds_Rise_And_Snow_Fly/Index_numble or Key_Columns/Index_numble.

#include "effects/Effect.h"

#include <QByteArray>

class GurglingStream : public Effect
{
    Q_OBJECT
public:
    static constexpr qint16 kPlaceholder = -1;
    static constexpr float kTopFactor = float(1.3);

    GurglingStream();

    void initLayout() override;
    // Waits 200 ms for a frame in progress, then empties the layout lists;
    // the bar history stays.
    void releaseLayout() override;
    int effectType() override { return 172; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;

    QVector<KeyGroup> columns;
    QByteArray columnHistory; // bar heights, entry 0 the leftmost (newest)
    quint8 columnHeight = 5;
    double lastHeight = 0.0;

private:
    struct Colour {
        uint8_t rgb[3];
    };
    double nextHeight(float Indb) const;
    Colour barColour();
    void paintColumns(const Colour &colour);
    void paintKey(qint16 offset, const Colour &colour, float factor);
};
