// Sine frames on the six-row reference layout and the five-row model, read
// through the uploaded copies.
#include "EffectTestSupport.h"
#include "effects/SineWaves.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

namespace {

class Sine : public ::testing::Test
{
protected:
    std::shared_ptr<SineWaves> make()
    {
        auto effect = std::static_pointer_cast<SineWaves>(createEffect(174));
        effect->setMixedColour(false);
        effect->setEffectColour(QColor(200, 100, 0));
        return effect;
    }
    // The keys a wave picture lights: one character per column from column 0,
    // the row (0 = bottom) or '.' for a dark column.
    static QList<int> keysOf(const SineWaves &effect, const char *picture)
    {
        QList<int> keys;
        for (int c = 0; picture[c]; ++c) {
            if (picture[c] == '.')
                continue;
            const qint16 key = effect.keyTable[picture[c] - '0'][c];
            if (key >= 0)
                keys.append(key);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    static constexpr float bands[2] = {0.5f, 0.5f};
    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(Sine, GridFromTheColumnsBottomRowFirst)
{
    auto effect = make();
    EXPECT_EQ(effect->effectType(), 174);
    EXPECT_EQ(effect->rowCount, 6);
    EXPECT_EQ(effect->keyTable[0][0], 23);
    EXPECT_EQ(effect->keyTable[5][0], 8);
    EXPECT_EQ(effect->keyTable[0][1], 41);
    EXPECT_EQ(effect->keyTable[1][1], -1);
    EXPECT_EQ(effect->keyTable[0][15], -1); // beyond the 15 columns
    EXPECT_EQ(effect->layoutSections.size(), 1);
    effect->releaseLayout();
    EXPECT_TRUE(effect->layoutSections.isEmpty());
    EXPECT_EQ(effect->keyTable[0][0], 23); // the grid stays

    KeyboardInUse fiveRows("0a0000011061");
    effect->initLayout();
    EXPECT_EQ(effect->rowCount, 5);
    EXPECT_EQ(effect->keyTable[4][1], 29);
    EXPECT_EQ(effect->keyTable[5][1], -1);
}

// Six rows, Indb 9.0: 9 mod 6 = 3, a triangle between rows 4 and 1. From a new
// object the wave starts on row 2 and reverses on the crests and troughs,
// which are three keys wide; the next frame starts a row higher and keeps
// the direction the last column took.
TEST_F(Sine, TriangleWaveOnSixRows)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->drawFrame(bands, 2, cable.get(), 9.0f);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(litKeys(uploads.frames().last()),
              (QList<int>{17, 32, 47, 65, 83, 104, 125, 128, 146, 164, 197, 212, 227, 245, 263}));
    EXPECT_EQ(effect->waveStart, 2);
    EXPECT_EQ(effect->rowStep, -1); // column 22 sat on the crest
    effect->drawFrame(bands, 2, cable.get(), 9.0f);
    EXPECT_EQ(litKeys(uploads.frames().last()), keysOf(*effect, "321112344432111234"));
    EXPECT_EQ(keyAt(uploads.frames().last(), 14), rgb(200, 100, 0));
}

// Five rows, Indb 4.5: a triangle between rows 4 and 0, from row 1 on a new
// object.
TEST_F(Sine, TriangleWaveOnFiveRows)
{
    KeyboardInUse fiveRows("0a0000011061");
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->drawFrame(bands, 2, wireless.get(), 4.5f);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(litKeys(uploads.frames().last()), keysOf(*effect, "123444321000123"));
}

// Five rows, Indb 5.5: 0.5, a square wave between rows 3 and 2 in three
// frames whose segments widen, each after one dark column.
TEST_F(Sine, SquareWaveInThreeFrames)
{
    KeyboardInUse fiveRows("0a0000011061");
    for (const KeyboardRecordPtr &record : {cable, wireless}) {
        auto effect = make();
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, 2, record.get(), 5.5f);
        ASSERT_EQ(uploads.count(), 3);
        const QList<QByteArray> f = uploads.frames();
        EXPECT_EQ(litKeys(f[0]), keysOf(*effect, "3.22.33.22.33.2"));
        EXPECT_EQ(litKeys(f[1]), keysOf(*effect, "33.222.333.222."));
        EXPECT_EQ(litKeys(f[2]), keysOf(*effect, "333.2222.3333.2"));
        EXPECT_EQ(effect->waveStart, 3);
    }
}

TEST_F(Sine, LevelsThatDrawNothing)
{
    struct Case {
        const char *code;
        float indb;
        quint8 count;
    };
    const QList<Case> cases{
        {"0a0000011061", 2.0f, 2}, // exactly 2
        {"0a0000011061", 4.0f, 2}, // exactly 4
        {"0a0000011061", 0.3f, 2},
        {"0a0000011061", 5.2f, 2}, // 0.2
        {"0f00000000e7", 6.0f, 2}, // 0
        {"0f00000000e7", -2.5f, 2},
        {"0f00000000e7", std::numeric_limits<float>::quiet_NaN(), 2},
        {"0f00000000e7", std::numeric_limits<float>::infinity(), 2},
        {"0f00000000e7", 9.0f, 0}, // silence: not even cleared
    };
    for (const Case &c : cases) {
        KeyboardInUse model(c.code);
        auto effect = make();
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, c.count, cable.get(), c.indb);
        EXPECT_EQ(uploads.count(), 0) << c.code << " " << c.indb;
    }
}

// A user's layout with no row count, or a count the waves are not made for,
// draws nothing instead of dividing by zero.
TEST_F(Sine, RowCountsWithoutAWave)
{
    for (const char *rows : {"", "Index_numble=0\n", "Index_numble=7\n"}) {
        KeyboardInUse odd("0f00000000d0");
        installUserLayout("0f00000000d0", QByteArray("[Key_Rows]\nIndex_numble=1\n"
                                                     "RowButton_1=\"23,20,17,14,11,8\"\n"
                                                     "[Key_Columns]\n") +
                                              rows);
        auto effect = make();
        UploadLog uploads(effect.get());
        for (float indb : {0.5f, 3.0f, 5.0f, 9.0f})
            effect->drawFrame(bands, 2, cable.get(), indb);
        EXPECT_EQ(uploads.count(), 0) << rows;
    }
}

// In mixed-colour mode every lit key takes the next colour of the wheel.
TEST_F(Sine, MixedColourAdvancesThePalettePerLitKey)
{
    auto effect = make();
    effect->setMixedColour(true);
    UploadLog uploads(effect.get());
    effect->drawFrame(bands, 2, cable.get(), 9.0f); // 15 keys lit
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(keyAt(f, 17), rgb(0x00, 0x05, 0xFF));  // column 0
    EXPECT_EQ(keyAt(f, 32), rgb(0x00, 0x11, 0xFF));  // column 1
    EXPECT_EQ(keyAt(f, 263), rgb(0x00, 0xCA, 0xFF)); // column 14: entry 14
    EXPECT_EQ(effect->paletteColour(0), QColor(Effect::wheelColour(15)));
}

TEST_F(Sine, WithoutLayoutDarkFramesAreSent)
{
    KeyboardInUse unknown("0f00000000e8");
    auto effect = make();
    EXPECT_EQ(effect->rowCount, 5);
    UploadLog uploads(effect.get());
    effect->drawFrame(bands, 2, cable.get(), 3.0f);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(litKeys(uploads.frames().last()), QList<int>{});
}

} // namespace
