#pragma once

// Dance Soft (type 168): a column spectrum. Every vertical key column shows one
// band level as a bar rising from the bottom row; bars jump up at once and
// sink one key per frame, and a bar that ends exactly on a key draws that key
// at half brightness. With more columns than bands some bands are shown on two
// neighbouring columns. In mixed-colour mode the colour changes up the column
// (every second palette entry per key) and the palette turns one entry per
// frame.
//
// Layout: Key_Rows columns, bottom key first, read by the signed rule; -1
// keeps its place in the column and lights nothing. At most kMaxColumns
// columns are drawn.

#include "effects/Effect.h"

#include <array>

class DanceSoft : public Effect
{
    Q_OBJECT
public:
    static constexpr int kMaxColumns = 30;

    DanceSoft();

    void initLayout() override;
    void releaseLayout() override;
    int effectType() override { return 168; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;

    // The value each of `columnCount` columns shows, from the first `count`
    // bands. With more columns than bands, the run of bands just before the
    // last one moves behind it and each of its bands is shown twice: 16 bands
    // on 18 columns give bands 0-12, 15, 13, 13, 14, 14. Where even that run
    // cannot fill the columns (twice as many columns as bands or more), the run
    // starts at band 0 and the columns left over show 0. With fewer columns
    // than bands the first bands are shown. columnCount is at most kMaxColumns.
    static std::array<float, kMaxColumns> columnValues(const float *bands, int count,
                                                       int columnCount);

    QVector<KeyGroup> columns;
    std::array<float, kMaxColumns> barHeights{};

private:
    void paintColumn(const KeyGroup &column, float height, bool mixed, bool wireless);
};
