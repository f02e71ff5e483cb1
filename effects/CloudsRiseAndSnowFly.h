#pragma once

// Clouds Rise and Snow Fly (type 170): every horizontal key row becomes a
// level bar fed by one band of the spectrum. A bar grows from the leftmost key
// of its row to the right, jumps up at once when its band gets louder and falls
// back one key per frame; when it ends exactly on a key, that key is drawn at
// half brightness. With 20 bands and 6 rows the rows take bands 0, 2, 5, 8,
// 11 and 14; with fewer bands than rows every row takes band 0.
//
// Layout: Key_Columns rows, top row first, read by the signed rule with the
// -1 places dropped (a row closes up). At most kMaxRows rows are drawn.
// Nothing is drawn or sent until a layout has been loaded, and silence
// (count 0) leaves the keyboard as it is.

#include "effects/Effect.h"

#include <array>

class CloudsRiseAndSnowFly : public Effect
{
    Q_OBJECT
public:
    static constexpr int kMaxRows = 30;

    // The palette is built by initLayout.
    CloudsRiseAndSnowFly() = default;

    void initLayout() override;
    // Empties the layout lists and the palette; the bar heights stay.
    void releaseLayout() override;
    int effectType() override { return 170; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;

    // The band row r of rowCount rows shows, given count bands.
    static int bandOfRow(int r, int rowCount, int count);

    QVector<KeyGroup> keyRows;
    std::array<float, kMaxRows> barHeights{};

private:
    void paintRow(const KeyGroup &row, float height, const QColor &colour);
};
