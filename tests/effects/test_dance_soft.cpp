// Dance Soft frames on the 15-column reference layout, read through the
// uploaded copies.
#include "EffectTestSupport.h"
#include "effects/DanceSoft.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

class DanceSoftTest : public ::testing::Test
{
protected:
    std::shared_ptr<DanceSoft> make()
    {
        auto effect = std::static_pointer_cast<DanceSoft>(createEffect(168));
        effect->setMixedColour(false);
        effect->setEffectColour(QColor(200, 100, 0));
        return effect;
    }
    // 16 bands, all 0 except the one given.
    static std::vector<float> oneBand(int band, float value)
    {
        std::vector<float> bands(16, 0.0f);
        bands[band] = value;
        return bands;
    }

    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(DanceSoftTest, ReadsColumnsKeepingTheirGaps)
{
    auto effect = make();
    EXPECT_EQ(effect->effectType(), 168);
    ASSERT_EQ(effect->columns.size(), 15);
    EXPECT_EQ(effect->columns[1], (KeyGroup{41, -1, 35, 32, 29, -1}));
    EXPECT_EQ(effect->layoutSections.size(), 1);
    effect->releaseLayout();
    EXPECT_TRUE(effect->columns.isEmpty());
    EXPECT_TRUE(effect->layoutSections.isEmpty());
}

// Bands are 100 + their index so that each value names its band; 0 is a
// column without a band.
TEST_F(DanceSoftTest, BandsSpreadOverTheColumns)
{
    struct Case {
        int count;
        int columns;
        std::vector<int> order;
    };
    const std::vector<Case> cases{
        {16, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {16, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {16, 18, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 13, 13, 14, 14}},
        {16, 21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14}},
        {20, 21, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 18, 18}},
        // Just under twice as many columns: the run starts at band 0.
        {4, 7, {3, 0, 0, 1, 1, 2, 2}},
        // Twice as many columns or more: the run is clipped at band 0 and the
        // columns left over show nothing.
        {4, 8, {3, 0, 0, 1, 1, 2, 2, -1}},
        {4, 15, {3, 0, 0, 1, 1, 2, 2, -1, -1, -1, -1, -1, -1, -1, -1}},
        {1, 5, {0, -1, -1, -1, -1}},
        {8, 30, {7,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
    };
    float bands[20];
    for (int i = 0; i < 20; ++i)
        bands[i] = 100.0f + i;
    for (const Case &c : cases) {
        const auto values = DanceSoft::columnValues(bands, c.count, c.columns);
        std::vector<int> order;
        for (int i = 0; i < c.columns; ++i)
            order.push_back(values[i] == 0.0f ? -1 : int(values[i]) - 100);
        EXPECT_EQ(order, c.order) << c.count << " bands on " << c.columns << " columns";
        for (int i = c.columns; i < DanceSoft::kMaxColumns; ++i)
            EXPECT_EQ(values[i], 0.0f);
    }
}

// Column 1 is "41,-1,35,32,29,-1": a bar of 3.0 lights 41 and 35, the top
// key 35 at half brightness, and leaves the gap dark.
TEST_F(DanceSoftTest, WholeBarHalvesItsTopKeyAndSkipsGaps)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    const auto bands = oneBand(1, 0.6f);
    effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    ASSERT_EQ(uploads.count(), 1);
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(litKeys(f), (QList<int>{35, 41}));
    EXPECT_EQ(keyAt(f, 41), rgb(200, 100, 0));
    EXPECT_EQ(keyAt(f, 35), rgb(100, 50, 0));
    EXPECT_EQ(effect->barHeights[1], 3.0f);
}

// Column 0 is "23,20,17,14,11,8", bottom key first.
TEST_F(DanceSoftTest, BarsJumpUpAndSinkOneKeyPerFrame)
{
    struct Case {
        float value;
        float height;
        QList<int> lit;
        int halved; // the half-bright key, -1 for none
    };
    const QList<Case> frames{
        {0.5f, 2.5f, {17, 20, 23}, -1}, // fractional: no half-bright key
        {0.0f, 1.5f, {20, 23}, -1},     // sinks one key
        {0.0f, 0.5f, {23}, -1},
        {0.2f, 1.0f, {23}, 23},             // jumps to a whole key
        {2.0f, 4.0f, {14, 17, 20, 23}, 14}, // 10 keys' worth on 6 keys: 10 - 6
        {0.0f, 3.0f, {17, 20, 23}, 17},
    };
    auto effect = make();
    UploadLog uploads(effect.get());
    for (const Case &c : frames) {
        const auto bands = oneBand(0, c.value);
        effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
        EXPECT_EQ(effect->barHeights[0], c.height) << c.value;
        const QByteArray f = uploads.frames().last();
        EXPECT_EQ(litKeys(f), c.lit) << c.height;
        for (int key : c.lit)
            EXPECT_EQ(keyAt(f, key), key == c.halved ? rgb(100, 50, 0) : rgb(200, 100, 0))
                << c.height << " " << key;
    }
}

// A band so loud that the count of whole columns no longer fits its byte
// leaves a surplus far above the column; the bar is cut to the column so that
// it is drawn within its keys and sinks from the top at once.
TEST_F(DanceSoftTest, OverloudBandIsCutToTheColumn)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    auto bands = oneBand(0, 400.0f); // 2000 keys: 333 columns, 77 in a byte
    effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    EXPECT_EQ(effect->barHeights[0], 6.0f);
    EXPECT_EQ(litKeys(uploads.frames().last()), (QList<int>{8, 11, 14, 17, 20, 23}));
    EXPECT_EQ(keyAt(uploads.frames().last(), 8), rgb(100, 50, 0));
    bands = oneBand(0, 0.0f);
    effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    EXPECT_EQ(effect->barHeights[0], 5.0f);

    // Levels that are not numbers light nothing.
    for (float odd :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        effect->barHeights.fill(0.0f);
        bands = std::vector<float>(16, odd);
        effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
        EXPECT_EQ(litKeys(uploads.frames().last()), QList<int>{});
    }
}

// The 21-column model shows band 15 on column 10 and bands 10-14 twice.
TEST_F(DanceSoftTest, TwentyOneColumnsShowTheLastBandInTheMiddle)
{
    KeyboardInUse wide("0a0000011104");
    auto effect = make();
    ASSERT_EQ(effect->columns.size(), 21);
    UploadLog uploads(effect.get());
    auto bands = oneBand(15, 0.2f);
    bands[10] = 0.2f;
    effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    EXPECT_EQ(litKeys(uploads.frames().last()), (QList<int>{203, 221, 239}));
}

TEST_F(DanceSoftTest, MixedColourClimbsTheColumnAndTurnsThePalette)
{
    auto effect = make();
    effect->setMixedColour(true);
    UploadLog uploads(effect.get());
    const auto bands = oneBand(0, 0.7f); // 3.5 keys
    effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    QByteArray f = uploads.frames().last();
    // Every second palette entry per key up the column.
    EXPECT_EQ(keyAt(f, 23), rgb(0x00, 0x05, 0xFF));
    EXPECT_EQ(keyAt(f, 20), rgb(0x00, 0x1D, 0xFF));
    EXPECT_EQ(keyAt(f, 17), rgb(0x00, 0x41, 0xFF));
    EXPECT_EQ(keyAt(f, 14), rgb(0x00, 0x69, 0xFF));
    EXPECT_EQ(effect->paletteColour(0), QColor(0x0011FF)); // turned by one

    // Behind the wireless receiver the whole bar takes the first colour.
    effect->barHeights.fill(0.0f);
    effect->drawFrame(bands.data(), 16, wireless.get(), 0.0f);
    f = uploads.frames().last();
    for (int key : {23, 20, 17, 14})
        EXPECT_EQ(keyAt(f, key), rgb(0x00, 0x11, 0xFF)) << key;
    EXPECT_EQ(effect->paletteColour(0), QColor(0x001DFF));
}

TEST_F(DanceSoftTest, SilenceClearsAndNoLayoutSendsNothing)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->drawFrame(nullptr, 0, cable.get(), 5.0f);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(uploads.frames().last(), QByteArray(kFrameSize, '\0'));
    EXPECT_EQ(effect->device, cable.get());

    KeyboardInUse unknown("0f00000000e8");
    auto bare = make();
    UploadLog bareUploads(bare.get());
    const auto bands = oneBand(0, 0.5f);
    bare->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    EXPECT_EQ(bareUploads.count(), 0);
    bare->drawFrame(bands.data(), 0, cable.get(), 0.0f);
    EXPECT_EQ(bareUploads.count(), 1);
}

// A user's layout may name offsets outside the key area: they are never
// written, so neither the report header nor the single-colour marker moves.
TEST_F(DanceSoftTest, OffsetsOutsideTheKeyAreaAreNotWritten)
{
    KeyboardInUse odd("0f00000000d0");
    installUserLayout("0f00000000d0", "[Key_Rows]\nIndex_numble=1\n"
                                      "RowButton_1=\"8,-1,600,5,517,11\"\n");
    auto effect = make();
    UploadLog uploads(effect.get());
    const std::vector<float> bands(16, 1.19f); // 5.95 keys
    effect->drawFrame(bands.data(), 16, cable.get(), 0.0f);
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(litKeys(f), (QList<int>{8, 11}));
    EXPECT_EQ(f.left(8), QByteArray(8, '\0'));
    EXPECT_EQ(f.mid(517), QByteArray(3, '\0'));
}

} // namespace
