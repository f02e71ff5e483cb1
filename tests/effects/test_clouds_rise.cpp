// Clouds Rise and Snow Fly frames on the reference layout, read through the
// uploaded copies.
#include "EffectTestSupport.h"
#include "effects/CloudsRiseAndSnowFly.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// The reference model's second row: 15 keys.
const QList<int> kRow2{11, 29, 47, 65, 83, 101, 119, 137, 155, 173, 191, 209, 227, 245, 263};

class CloudsRise : public ::testing::Test
{
protected:
    std::shared_ptr<CloudsRiseAndSnowFly> make()
    {
        auto effect = std::static_pointer_cast<CloudsRiseAndSnowFly>(createEffect(170));
        effect->setMixedColour(false);
        effect->setEffectColour(QColor(200, 100, 0));
        return effect;
    }

    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(CloudsRise, RowsCloseUpWhereTheLayoutHasNoKey)
{
    auto effect = make();
    EXPECT_EQ(effect->effectType(), 170);
    ASSERT_EQ(effect->keyRows.size(), 6);
    EXPECT_EQ(effect->keyRows[0],
              (KeyGroup{8, 44, 62, 80, 98, 116, 134, 152, 170, 188, 206, 224, 242}));
    EXPECT_EQ(effect->keyRows[5], (KeyGroup{23, 41, 59, 113, 167, 185, 239, 257, 275}));
    EXPECT_EQ(effect->palette.size(), Effect::kPaletteSize);
    effect->releaseLayout();
    EXPECT_TRUE(effect->keyRows.isEmpty());
    EXPECT_TRUE(effect->palette.isEmpty());
    effect->initLayout();
    EXPECT_EQ(effect->palette.size(), Effect::kPaletteSize);
}

TEST_F(CloudsRise, EachRowFollowsItsBand)
{
    struct Case {
        int count;
        int rows;
        QList<int> bands;
    };
    const QList<Case> cases{
        {20, 6, {0, 2, 5, 8, 11, 14}},
        {16, 6, {0, 1, 3, 5, 7, 9}},
        {16, 5, {0, 2, 5, 8, 11}},
        {4, 6, {0, 0, 0, 0, 0, 0}}, // fewer bands than rows
        {5, 0, {0}},
    };
    for (const Case &c : cases) {
        QList<int> bands;
        for (int r = 0; r < c.bands.size(); ++r)
            bands.append(CloudsRiseAndSnowFly::bandOfRow(r, c.rows, c.count));
        EXPECT_EQ(bands, c.bands) << c.count << " bands, " << c.rows << " rows";
    }

    // Four bands on six rows: every row shows band 0, a bar of one key.
    auto effect = make();
    UploadLog uploads(effect.get());
    const float bands[4] = {0.1f, 0.9f, 0.9f, 0.9f};
    effect->drawFrame(bands, 4, cable.get(), 0.0f);
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(litKeys(f), (QList<int>{8, 11, 14, 17, 20, 23}));
    EXPECT_EQ(keyAt(f, 8), rgb(100, 50, 0));
}

// Row 2 follows band 2 of 20. The bar jumps up to the band level modulo the
// row length, falls one key per frame, and halves its last key when it ends
// exactly on one.
TEST_F(CloudsRise, BarHeightsOnARowOfFifteen)
{
    struct Case {
        float previous;
        float band;
        float height;
        int keys;
        bool halved;
    };
    const QList<Case> cases{
        {1.0f, 0.375f, 3.75f, 4, false},
        {4.5f, 0.125f, 3.5f, 4, false},
        {4.0f, 0.0625f, 3.0f, 3, true},
        {0.0f, 2.0f, 5.0f, 5, true}, // 20 keys on a row of 15
        // So loud that the count of whole rows overflows its byte: the bar is
        // cut to the row.
        {0.0f, 400.0f, 15.0f, 15, true},
        {0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, false},
    };
    auto effect = make();
    UploadLog uploads(effect.get());
    for (const Case &c : cases) {
        float bands[20] = {};
        bands[2] = c.band;
        effect->barHeights.fill(0.0f);
        effect->barHeights[1] = c.previous;
        effect->drawFrame(bands, 20, cable.get(), 0.0f);
        EXPECT_EQ(effect->barHeights[1], c.height) << c.band;
        const QByteArray f = uploads.frames().last();
        EXPECT_EQ(litKeys(f), kRow2.mid(0, c.keys)) << c.band;
        for (int i = 0; i < c.keys; ++i) {
            const bool half = c.halved && i == c.keys - 1;
            EXPECT_EQ(keyAt(f, kRow2[i]), half ? rgb(100, 50, 0) : rgb(200, 100, 0))
                << c.band << " key " << i;
        }
    }
}

TEST_F(CloudsRise, MixedColourPerRowAndPaletteTurnsPerKind)
{
    const float bands[6] = {0.15f, 0.15f, 0.15f, 0.15f, 0.15f, 0.15f}; // 1.5 keys
    struct Case {
        KeyboardRecordPtr record;
        QList<quint32> rowColours; // first key of rows 0 and 1, first frame
        quint32 afterTurn;         // palette entry 0 after the frame
    };
    const QList<Case> cases{{cable, {0x0005FF, 0x0011FF}, 0x0011FF},
                            {wireless, {0x0005FF, 0x0005FF}, 0x6AFF00}};
    for (const Case &c : cases) {
        auto effect = make();
        effect->setMixedColour(true);
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, 6, c.record.get(), 0.0f);
        const QByteArray f = uploads.frames().last();
        EXPECT_EQ(keyAt(f, 8), rgb(c.rowColours[0] >> 16, c.rowColours[0] >> 8, c.rowColours[0]));
        EXPECT_EQ(keyAt(f, 11), rgb(c.rowColours[1] >> 16, c.rowColours[1] >> 8, c.rowColours[1]));
        EXPECT_EQ(effect->paletteColour(0).rgb() & 0xFFFFFF, c.afterTurn);
    }
}

TEST_F(CloudsRise, NothingIsSentWithoutLayoutOrOnSilence)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    const float bands[6] = {0.5f};
    effect->drawFrame(bands, 0, cable.get(), 5.0f);
    EXPECT_EQ(uploads.count(), 0);
    EXPECT_EQ(effect->device, nullptr);

    KeyboardInUse unknown("0f00000000e8");
    auto bare = make();
    UploadLog bareUploads(bare.get());
    EXPECT_FALSE(bare->layoutReady);
    EXPECT_EQ(bare->palette.size(), Effect::kPaletteSize);
    bare->drawFrame(bands, 6, cable.get(), 5.0f);
    EXPECT_EQ(bareUploads.count(), 0);
}

// A user's layout with rows that have no key, offsets outside the key area,
// or no rows at all: dark where there is nothing to light, and never a
// division by a zero length.
TEST_F(CloudsRise, RowsWithoutKeysAndOffsetsOutsideTheFrame)
{
    const float bands[6] = {1.49f, 1.49f, 1.49f, 1.49f, 1.49f, 1.49f};
    {
        KeyboardInUse odd("0f00000000d0");
        installUserLayout("0f00000000d0", "[Key_Columns]\nIndex_numble=2\n"
                                          "RowButton_1=\"-1,-1,-1\"\n"
                                          "RowButton_2=\"8,600,11,5,517\"\n");
        auto effect = make();
        ASSERT_EQ(effect->keyRows.size(), 2);
        EXPECT_TRUE(effect->keyRows[0].isEmpty());
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, 6, cable.get(), 0.0f);
        const QByteArray f = uploads.frames().last();
        EXPECT_EQ(litKeys(f), (QList<int>{8, 11}));
        EXPECT_EQ(f.left(8), QByteArray(8, '\0'));
        EXPECT_EQ(f.mid(517), QByteArray(3, '\0'));
        EXPECT_EQ(effect->barHeights[0], 0.0f);
    }
    {
        KeyboardInUse noRows("0f00000000d1");
        installUserLayout("0f00000000d1", "[Key_Columns]\nIndex_numble=0\n");
        auto effect = make();
        EXPECT_TRUE(effect->layoutReady);
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, 6, cable.get(), 0.0f);
        ASSERT_EQ(uploads.count(), 1);
        EXPECT_EQ(litKeys(uploads.frames().last()), QList<int>{});
    }
}

} // namespace
