// Blooming Passion frames on the reference layout (five patterns of 7, 6, 6,
// 5 and 6 rings), read through the uploaded copies.
#include "EffectTestSupport.h"
#include "effects/BloomingPassion.h"

#include <gtest/gtest.h>

namespace {


// Colour of the outermost ring that the current level reaches, in mixed and in fixed colour alike.
const QByteArray kGrey = rgb(90, 90, 90);

// The file's second pattern, ring by ring.
const QList<QList<int>> kSecond{{8, 11},
                                {29, 44, 14},
                                {32, 47, 62, 17},
                                {80, 65, 50, 35, 20, 23},
                                {38, 53, 68, 83, 98, 41},
                                {101, 86, 71, 56, 59}};

class BloomingPassionTest : public ::testing::Test
{
protected:
    std::shared_ptr<BloomingPassion> make()
    {
        return std::static_pointer_cast<BloomingPassion>(createEffect(173));
    }

    static constexpr float bands[3] = {0.1f, 0.2f, 0.3f};
    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(BloomingPassionTest, ReadsThePatternsAndRebuildsThemForAnotherKeyboard)
{
    auto effect = make();
    EXPECT_EQ(effect->effectType(), 173);
    ASSERT_EQ(effect->patterns.size(), 5u);
    QList<int> ringCounts;
    for (const LayoutSection &pattern : effect->patterns)
        ringCounts.append(pattern.size());
    EXPECT_EQ(ringCounts, (QList<int>{7, 6, 6, 5, 6}));
    EXPECT_EQ(effect->levelModulus, 5);
    // The trailing comma of the third ring leaves a placeholder.
    EXPECT_EQ(effect->patterns[0][2], (KeyGroup{20, 35, 50, 47, 8, 0}));
    EXPECT_EQ(effect->layoutSections.size(), 5);
    EXPECT_EQ(effect->palette.size(), 256); // the wheel twice
    EXPECT_EQ(effect->paletteColour(128), effect->paletteColour(0));
    EXPECT_TRUE(effect->currentRings.isEmpty());

    // A keyboard change keeps the pattern on show and the level.
    effect->currentRings = effect->patterns[3];
    effect->frameCounter = 12;
    effect->bloomLevel = 3;
    KeyboardInUse fullSize("0a0000011104");
    effect->releaseLayout();
    EXPECT_TRUE(effect->patterns.empty());
    EXPECT_TRUE(effect->layoutSections.isEmpty());
    EXPECT_TRUE(effect->palette.isEmpty());
    effect->initLayout();
    EXPECT_EQ(effect->patterns.size(), 5u);
    EXPECT_EQ(effect->palette.size(), 256);
    EXPECT_EQ(effect->currentRings.size(), 5);
    EXPECT_EQ(effect->bloomLevel, 3.0);
    EXPECT_EQ(effect->frameCounter, 0);
}

TEST_F(BloomingPassionTest, LevelMovesOneRingPerFrame)
{
    struct Case {
        bool wireless;
        quint8 modulus;
        double last;
        float indb;
        double expected;
    };
    // clang-format off
    const QList<Case> cases{
        {false, 5, 2, 12.0f, 3}, // target 2.0: equal climbs
        {false, 5, 2, 11.0f, 1},
        {false, 5, 0, 0.0f, 1},
        {false, 5, 4, 4.5f, 5},
        {false, 7, 3, 12.0f, 4}, // target 5
        {true, 7, 3, 12.0f, 2},  // behind the receiver the modulus is 5
    };
    // clang-format on
    auto effect = make();
    for (const Case &c : cases) {
        effect->levelModulus = c.modulus;
        effect->bloomLevel = c.last;
        effect->drawFrame(bands, 3, (c.wireless ? wireless : cable).get(), c.indb);
        EXPECT_EQ(effect->bloomLevel, c.expected)
            << c.wireless << " " << int(c.modulus) << " " << c.last << " " << c.indb;
    }
}

TEST_F(BloomingPassionTest, RingColoursAndTheGreyOutermostRing)
{
    struct Case {
        const char *name;
        KeyboardRecordPtr record;
        bool mixed;
        double level;
        QList<QByteArray> colours; // per ring, up to the last lit
    };
    const QByteArray fixed = rgb(200, 100, 0);
    const QList<Case> cases{
        {"cable mixed", cable, true, 3, {wheelRgb(0), wheelRgb(1), kGrey}},
        {"wireless mixed", wireless, true, 3, {wheelRgb(0), wheelRgb(0), kGrey}},
        {"fixed", cable, false, 2, {fixed, kGrey}},
        {"beyond the rings", cable, false, 9, {fixed, fixed, fixed, fixed, fixed, fixed}},
    };
    for (const Case &c : cases) {
        auto effect = make();
        UploadLog uploads(effect.get());
        effect->setMixedColour(c.mixed);
        effect->setEffectColour(QColor(200, 100, 0));
        effect->currentRings = effect->patterns[1];
        effect->device = c.record.get();
        effect->paintBloom(c.level);
        ASSERT_EQ(uploads.count(), 1) << c.name;
        const QByteArray f = uploads.frames().last();
        QList<int> expected;
        for (int ring = 0; ring < c.colours.size(); ++ring) {
            expected += kSecond[ring];
            for (int o : kSecond[ring])
                EXPECT_EQ(keyAt(f, o), c.colours[ring]) << c.name << " " << o;
        }
        EXPECT_EQ(litKeys(f), sortedOffsets(expected)) << c.name;
        EXPECT_EQ(f.left(8), QByteArray(8, '\0')) << c.name;
    }
}

// The first frame of music already shows a flower: keys that stayed dark for
// the first 31 frames made the first sound after the effect was chosen reach
// the keys some 200 ms late.
TEST_F(BloomingPassionTest, TheFilesSecondPatternFromTheFirstFrameThenEvery31Frames)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    // Target 4 modulo 5: the level climbs to 5 and then swings 4, 5, 4 ...
    for (int i = 0; i < 32; ++i)
        effect->drawFrame(bands, 3, cable.get(), 14.0f);
    const QList<QByteArray> f = uploads.frames();
    ASSERT_EQ(f.size(), 32);
    // Level 1: the core of the file's second pattern, in the palette's first
    // colour turned ten entries.
    EXPECT_EQ(litKeys(f[0]), sortedOffsets(kSecond[0]));
    EXPECT_EQ(keyAt(f[0], 8), kGrey);
    // Frame 31, the last of that pattern: five rings, the fifth grey.
    EXPECT_EQ(litKeys(f[30]),
              sortedOffsets(kSecond[0] + kSecond[1] + kSecond[2] + kSecond[3] + kSecond[4]));
    EXPECT_EQ(keyAt(f[30], 8), wheelRgb(310 % 128));
    EXPECT_EQ(keyAt(f[30], 29), wheelRgb(311 % 128));
    EXPECT_EQ(keyAt(f[30], 38), kGrey);
    EXPECT_EQ(effect->bloomLevel, 4.0);
    // Frame 32 is the first of the file's third pattern; the file's first
    // and second have been turned to the end.
    EXPECT_EQ(effect->currentRings, effect->patterns.front());
    EXPECT_EQ(effect->patterns.back().size(), kSecond.size());
    EXPECT_EQ(effect->patterns.back()[0], (KeyGroup{8, 11}));
    EXPECT_NE(litKeys(f[31]), litKeys(f[30]));
    EXPECT_EQ(effect->frameCounter, 1);
}

// A modulus of 0 gives nothing to count with: the frame goes out dark.
TEST_F(BloomingPassionTest, ModulusZeroLightsNothing)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->currentRings = effect->patterns[1];
    effect->levelModulus = 0;
    effect->bloomLevel = 2;
    effect->drawFrame(bands, 3, cable.get(), 12.0f);
    EXPECT_EQ(effect->bloomLevel, 0.0);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(litKeys(uploads.frames().last()), QList<int>{});
}

TEST_F(BloomingPassionTest, OffsetsOutsideTheKeyBytesAreNeverWritten)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->currentRings = {{2, 515, 517, 600, 32000, 0}};
    effect->device = cable.get();
    effect->paintBloom(1);
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(litKeys(f), QList<int>{515});
    EXPECT_EQ(f.left(8), QByteArray(8, '\0'));
    EXPECT_EQ(f.mid(518), QByteArray(2, '\0'));
}

TEST_F(BloomingPassionTest, SilenceEmptySectionAndMissingLayout)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->drawFrame(bands, 0, wireless.get(), 12.0f); // darkens the keyboard it is given
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_TRUE(uploads.frames().last().startsWith("clear"));
    EXPECT_EQ(effect->frameCounter, 0);

    // No patterns: every frame darkens the keyboard.
    effect->releaseLayout();
    effect->drawFrame(bands, 3, cable.get(), 12.0f);
    ASSERT_EQ(uploads.count(), 2);
    EXPECT_EQ(uploads.frames().last(), QByteArray(kFrameSize, '\0'));

    KeyboardInUse unknown("0f00000000e8");
    auto unlaid = make();
    UploadLog none(unlaid.get());
    EXPECT_FALSE(unlaid->layoutReady);
    EXPECT_EQ(unlaid->palette.size(), 128);
    unlaid->drawFrame(bands, 3, cable.get(), 12.0f);
    EXPECT_EQ(none.count(), 0);
    unlaid->drawFrame(bands, 0, cable.get(), 12.0f);
    EXPECT_EQ(none.count(), 1);
}

} // namespace
