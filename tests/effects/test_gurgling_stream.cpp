// Gurgling Stream frames on the 15-column reference layout, read through the
// uploaded copies.
#include "EffectTestSupport.h"
#include "effects/GurglingStream.h"

#include <gtest/gtest.h>

namespace {

class GurglingStreamTest : public ::testing::Test
{
protected:
    std::shared_ptr<GurglingStream> make(quint16 type)
    {
        auto effect = std::static_pointer_cast<GurglingStream>(createEffect(type));
        effect->amdPacing = false;
        effect->setMixedColour(false);
        effect->setEffectColour(QColor(200, 100, 0));
        return effect;
    }
    // One frame with a level that moves the bar from lastHeight 2 to 3.
    static void drawToThree(GurglingStream &effect, KeyboardRecord *record)
    {
        effect.lastHeight = 2;
        effect.drawFrame(bands, 3, record, 15.5f);
    }
    static QList<int> lit(const QByteArray &frame)
    {
        QList<int> offsets;
        for (int o = 8; o + 2 < frame.size(); o += 3)
            if (frame[o] || frame[o + 1] || frame[o + 2])
                offsets.append(o);
        return offsets;
    }

    static constexpr float bands[3] = {0.1f, 0.2f, 0.3f};
    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(GurglingStreamTest, ReadsColumnsWithPlaceholdersAndHeight)
{
    auto effect = make(172);
    ASSERT_EQ(effect->columns.size(), 15);
    EXPECT_EQ(effect->columns[1], (KeyGroup{41, -1, 35, 32, 29, -1}));
    EXPECT_EQ(effect->columnHeight, 6);
    EXPECT_EQ(effect->columnHistory, QByteArray(15, 1));
    EXPECT_EQ(effect->layoutSections.size(), 1);

    KeyboardInUse fiveRows("0a0000011061");
    effect->releaseLayout();
    EXPECT_TRUE(effect->columns.isEmpty());
    EXPECT_TRUE(effect->layoutSections.isEmpty());
    effect->initLayout();
    EXPECT_EQ(effect->columnHeight, 5);
    EXPECT_EQ(effect->columns.first().size(), 5);
}

TEST_F(GurglingStreamTest, BarMovesOneKeyPerFrameTowardsTheLevel)
{
    struct Case {
        double last;
        float indb;
        double expected;
    };
    // Column height 6: the target is the level modulo 6.
    const QList<Case> cases{{2, 15.5f, 3}, {2, 14.0f, 2}, {0, 0.5f, 1},  {3, 1.0f, 2},
                            {0, 6.0f, 0},  {0, 0.0f, 0},  {4, 11.0f, 5}, {5, 11.9f, 6}};
    auto effect = make(172);
    for (const Case &c : cases) {
        effect->lastHeight = c.last;
        effect->drawFrame(bands, 3, cable.get(), c.indb);
        EXPECT_EQ(effect->lastHeight, c.expected) << c.last << " " << c.indb;
        EXPECT_EQ(quint8(effect->columnHistory[0]), quint8(c.expected));
    }
}

TEST_F(GurglingStreamTest, HistoryFlowsRight)
{
    auto effect = make(172);
    drawToThree(*effect, cable.get());
    QByteArray expected(15, 1);
    expected[0] = 3;
    EXPECT_EQ(effect->columnHistory, expected);
    effect->drawFrame(bands, 3, cable.get(), 15.5f); // target 3.5: up to 4
    expected = QByteArray(15, 1);
    expected[0] = 4;
    expected[1] = 3;
    EXPECT_EQ(effect->columnHistory, expected);
}

// Two frames give bars of 4 and 3 keys in the first two columns and 1 key in
// the others; column 1 is "41,-1,35,32,29,-1".
TEST_F(GurglingStreamTest, BarsOnCableAndWireless)
{
    for (const KeyboardRecordPtr &record : {cable, wireless}) {
        const bool highlight = record == cable;
        const QByteArray top = highlight ? rgb(255, 130, 0) : rgb(200, 100, 0);
        const QByteArray body = rgb(200, 100, 0);
        auto effect = make(172);
        UploadLog uploads(effect.get());
        drawToThree(*effect, record.get());
        effect->drawFrame(bands, 3, record.get(), 15.5f);
        ASSERT_EQ(uploads.count(), 2);
        const QByteArray f = uploads.frames().last();
        EXPECT_EQ(keyAt(f, 23), body);
        EXPECT_EQ(keyAt(f, 20), body);
        EXPECT_EQ(keyAt(f, 17), body);
        EXPECT_EQ(keyAt(f, 14), top);
        EXPECT_EQ(keyAt(f, 41), body);
        EXPECT_EQ(keyAt(f, 35), top); // the placeholder kept the place of 38
        EXPECT_EQ(keyAt(f, 59), top); // one-key bars
        EXPECT_EQ(keyAt(f, 275), top);
        // Columns 3-5 and 7-10 start with a placeholder: their one-key bars stay dark.
        EXPECT_EQ(lit(f), (QList<int>{14, 17, 20, 23, 35, 41, 59, 113, 167, 185, 239, 257, 275}));
        EXPECT_EQ(f.left(8), QByteArray(8, '\0'));
    }
}

TEST_F(GurglingStreamTest, PeakOnlyLightsTheTopKeyOnBothKinds)
{
    for (const KeyboardRecordPtr &record : {cable, wireless}) {
        auto effect = make(175);
        UploadLog uploads(effect.get());
        drawToThree(*effect, record.get());
        effect->drawFrame(bands, 3, record.get(), 15.5f);
        const QByteArray f = uploads.frames().last();
        EXPECT_EQ(lit(f), (QList<int>{14, 35, 59, 113, 167, 185, 239, 257, 275}));
        EXPECT_EQ(keyAt(f, 14), rgb(255, 130, 0));
        EXPECT_EQ(keyAt(f, 35), rgb(255, 130, 0));
    }
}

TEST_F(GurglingStreamTest, FixedAndMixedColours)
{
    auto effect = make(172);
    UploadLog uploads(effect.get());
    effect->setEffectColour(QColor(0x12, 0x34, 0x56));
    drawToThree(*effect, cable.get());
    EXPECT_EQ(keyAt(uploads.frames().last(), 23), QByteArray("\x12\x34\x56"));
    // Mixed colour turns the wheel one step per frame before painting.
    effect->setMixedColour(true);
    effect->drawFrame(bands, 3, cable.get(), 15.5f);
    EXPECT_EQ(keyAt(uploads.frames().last(), 23), rgb(0x00, 0x11, 0xFF));
    EXPECT_EQ(keyAt(uploads.frames().last(), 14), rgb(0x00, 0x16, 0xFF)); // 0x11 * 1.3
}

TEST_F(GurglingStreamTest, SilenceClearsAndAmdSkipsFlatFrames)
{
    auto effect = make(172);
    UploadLog uploads(effect.get());
    effect->frame[50] = 7;
    effect->drawFrame(bands, 0, cable.get(), 15.5f);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(uploads.frames().last(), QByteArray(kFrameSize, '\0'));
    EXPECT_EQ(effect->device, cable.get());
    EXPECT_EQ(effect->columnHistory, QByteArray(15, 1)); // no step on silence

    // On AMD a frame whose bar falls to 0 is not sent, but the history moves.
    effect->amdPacing = true;
    effect->lastHeight = 1;
    effect->drawFrame(bands, 3, cable.get(), 0.0f);
    EXPECT_EQ(uploads.count(), 1);
    EXPECT_EQ(effect->columnHistory.at(0), 0);
    EXPECT_EQ(effect->columnHistory.at(1), 1);
    effect->amdPacing = false;
    effect->drawFrame(bands, 3, cable.get(), 0.0f);
    EXPECT_EQ(uploads.count(), 2);
}

// A layout offset whose three bytes would reach past the key bytes must not
// touch byte 519: 0xFF there turns the frame into a single-colour one.
TEST_F(GurglingStreamTest, OffsetsPastTheKeyBytesAreNeverWritten)
{
    auto effect = make(172);
    UploadLog uploads(effect.get());
    effect->setEffectColour(QColor(0, 0, 255));
    effect->columns[0] = {8, 517, 2};
    drawToThree(*effect, cable.get());
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(keyAt(f, 8), rgb(0, 0, 255));
    EXPECT_EQ(f.mid(517), QByteArray(3, '\0'));
    EXPECT_EQ(f.left(8), QByteArray(8, '\0'));
}

TEST_F(GurglingStreamTest, WithoutLayoutOnlySilenceIsSent)
{
    KeyboardInUse unknown("0f00000000e8");
    auto effect = make(172);
    UploadLog uploads(effect.get());
    EXPECT_FALSE(effect->layoutReady);
    effect->drawFrame(bands, 3, cable.get(), 15.5f);
    EXPECT_EQ(uploads.count(), 0);
    effect->drawFrame(bands, 0, cable.get(), 15.5f);
    EXPECT_EQ(uploads.count(), 1);
}

} // namespace
