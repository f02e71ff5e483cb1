// Dazzling Rock frames on the reference layout (nine rings around key 140),
// read through the uploaded copies.
#include "EffectTestSupport.h"
#include "effects/DazzlingRock.h"

#include <gtest/gtest.h>

namespace {

// Rings 1-4 of the reference layout.
const QList<int> kRing1{140};
const QList<int> kRing2{137, 155, 158, 143, 125, 122};
const QList<int> kRing3{119, 104, 107, 110, 116, 134, 152, 173, 176, 161, 146, 128};
const QList<int> kRing4{98, 101, 86, 89, 92, 164, 179, 194, 191, 170};


class DazzlingRockTest : public ::testing::Test
{
protected:
    std::shared_ptr<DazzlingRock> make()
    {
        return std::static_pointer_cast<DazzlingRock>(createEffect(169));
    }

    static constexpr float bands[3] = {0.1f, 0.2f, 0.3f};
    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(DazzlingRockTest, ReadsTheRingsAndRebuildsThemForAnotherKeyboard)
{
    auto effect = make();
    EXPECT_EQ(effect->effectType(), 169);
    ASSERT_EQ(effect->rings.size(), 9);
    EXPECT_EQ(effect->ringCount, 9);
    EXPECT_EQ(effect->rings[0], KeyGroup{140});
    EXPECT_EQ(effect->rings[8], (KeyGroup{8, 11, 23, 275, 293, 290, 281, 278}));
    EXPECT_EQ(effect->layoutSections.size(), 1);
    EXPECT_EQ(effect->palette.size(), 128);
    EXPECT_TRUE(effect->layoutReady);

    effect->ringLevel = 5;
    KeyboardInUse fullSize("0a0000011104");
    effect->releaseLayout();
    EXPECT_TRUE(effect->rings.isEmpty());
    EXPECT_TRUE(effect->layoutSections.isEmpty());
    EXPECT_TRUE(effect->palette.isEmpty());
    effect->initLayout();
    EXPECT_EQ(effect->ringCount, 13);
    EXPECT_EQ(effect->palette.size(), 128);
    EXPECT_EQ(effect->ringLevel, 0.0);

    // The ring filed twice: the later one counts, the missing twelfth is one
    // placeholder.
    KeyboardInUse duplicate("0f0000011098");
    effect->releaseLayout();
    effect->initLayout();
    EXPECT_EQ(effect->ringCount, 12);
    EXPECT_EQ(effect->rings[10], (KeyGroup{332, 335, 338, 344, 347}));
    EXPECT_EQ(effect->rings[11], KeyGroup{DazzlingRock::kPlaceholder});
}

// The lit count moves one ring per frame towards the level modulo the ring
// count (halved behind the wireless receiver).
TEST_F(DazzlingRockTest, LevelClimbsAndFallsOneRingPerFrame)
{
    struct Case {
        bool wireless;
        double last;
        float indb;
        double expected;
    };
    // clang-format off
    const QList<Case> cases{
        {false, 3, 12.5f, 4}, // 12.5 - 9 = 3.5: up
        {false, 4, 2.0f, 3},  // down, after the pause
        {false, 3, 3.0f, 4},  // at the target it keeps swinging
        {false, 0, 0.0f, 1},
        {false, 1, 9.0f, 0},
        {false, 0, 9.0f, 1},
        {true, 1, 9.0f, 2},   // n = 4: 9.0 gives 1.0
        {true, 4, 7.0f, 3},
        {false, 4, 7.0f, 5},
    };
    // clang-format on
    auto effect = make();
    for (const Case &c : cases) {
        effect->ringLevel = c.last;
        effect->drawFrame(bands, 3, (c.wireless ? wireless : cable).get(), c.indb);
        EXPECT_EQ(effect->ringLevel, c.expected) << c.wireless << " " << c.last << " " << c.indb;
    }
}

TEST_F(DazzlingRockTest, OutermostLitRingIsWhiteAndFramesAreMarked)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->setMixedColour(false);
    effect->setEffectColour(QColor(200, 100, 0));
    effect->ringLevel = 3;
    effect->drawFrame(bands, 3, cable.get(), 12.5f);
    ASSERT_EQ(uploads.count(), 1);
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(f.left(2), QByteArray("\xAB\xBA"));
    EXPECT_EQ(f.mid(2, 6), QByteArray(6, '\0'));
    EXPECT_EQ(litKeys(f), sortedOffsets(kRing1 + kRing2 + kRing3 + kRing4));
    for (int o : kRing1 + kRing2 + kRing3)
        EXPECT_EQ(keyAt(f, o), rgb(200, 100, 0)) << o;
    for (int o : kRing4)
        EXPECT_EQ(keyAt(f, o), rgb(255, 255, 255)) << o;

    // Falling to three rings: ring 3 is now the white one.
    effect->drawFrame(bands, 3, cable.get(), 2.0f);
    const QByteArray g = uploads.frames().last();
    EXPECT_EQ(litKeys(g), sortedOffsets(kRing1 + kRing2 + kRing3));
    EXPECT_EQ(keyAt(g, 119), rgb(255, 255, 255));
    EXPECT_EQ(keyAt(g, 137), rgb(200, 100, 0));
}

TEST_F(DazzlingRockTest, CentreAloneBlinksAndLevelZeroIsDark)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->setMixedColour(false);
    effect->setEffectColour(QColor(200, 100, 7));
    effect->device = cable.get();
    effect->paintRings(1);
    effect->paintRings(1);
    effect->paintRings(1);
    effect->paintRings(0);
    const QList<QByteArray> f = uploads.frames();
    ASSERT_EQ(f.size(), 4);
    EXPECT_EQ(keyAt(f[0], 140), rgb(60, 30, 2));
    EXPECT_EQ(keyAt(f[1], 140), rgb(255, 255, 255));
    EXPECT_EQ(keyAt(f[2], 140), rgb(60, 30, 2));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(litKeys(f[i]), QList<int>{140});
    EXPECT_EQ(f[3], QByteArray(kFrameSize, '\0')); // no marks either
}

TEST_F(DazzlingRockTest, MixedColoursPerKeyboardKind)
{
    // Cable: ring a in palette entry a, up to three rings; the wheel then
    // turns one entry.
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->ringLevel = 2;
    effect->drawFrame(bands, 3, cable.get(), 3.5f);
    effect->ringLevel = 2;
    effect->drawFrame(bands, 3, cable.get(), 3.5f);
    QList<QByteArray> f = uploads.frames();
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(keyAt(f[0], 140), wheelRgb(0));
    EXPECT_EQ(keyAt(f[0], 137), wheelRgb(1));
    EXPECT_EQ(keyAt(f[0], 119), rgb(255, 255, 255));
    EXPECT_EQ(keyAt(f[1], 140), wheelRgb(1));
    EXPECT_EQ(keyAt(f[1], 137), wheelRgb(2));

    // Wireless: every ring in entry 0; the wheel turns fifty entries.
    auto other = make();
    UploadLog more(other.get());
    other->ringLevel = 2;
    other->drawFrame(bands, 3, wireless.get(), 3.5f); // n = 4: up to 3
    other->ringLevel = 2;
    other->drawFrame(bands, 3, wireless.get(), 3.5f);
    f = more.frames();
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(keyAt(f[0], 140), wheelRgb(0));
    EXPECT_EQ(keyAt(f[0], 137), wheelRgb(0));
    EXPECT_EQ(keyAt(f[0], 119), rgb(255, 255, 255));
    EXPECT_EQ(keyAt(f[1], 137), wheelRgb(50));
}

// A section without rings, or a single ring halved away behind the wireless
// receiver, leaves nothing to count with: frames go out dark and the level
// stays at 0.
TEST_F(DazzlingRockTest, NoRingToCountWithLightsNothing)
{
    struct Case {
        const char *name;
        QVector<KeyGroup> rings;
        KeyboardRecordPtr record;
    };
    const QList<Case> cases{{"empty section", {}, cable},
                            {"one ring, wireless", {{140}}, wireless}};
    for (const Case &c : cases) {
        auto effect = make();
        UploadLog uploads(effect.get());
        effect->rings = c.rings;
        effect->ringCount = quint8(c.rings.size());
        for (float indb : {0.0f, 3.5f, 12.5f, 40.0f})
            effect->drawFrame(bands, 3, c.record.get(), indb);
        EXPECT_EQ(effect->ringLevel, 0.0) << c.name;
        ASSERT_EQ(uploads.count(), 4) << c.name;
        for (const QByteArray &f : uploads.frames())
            EXPECT_EQ(litKeys(f), QList<int>{}) << c.name;
    }
}

// Offsets of a layout file that lie outside the key bytes are skipped: the
// header bytes, the single-colour marker and anything past the frame stay
// untouched.
TEST_F(DazzlingRockTest, OffsetsOutsideTheKeyBytesAreNeverWritten)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->rings = {{140}, {2, 515, 517, 600, 32000, DazzlingRock::kPlaceholder}};
    effect->ringCount = 2;
    effect->device = cable.get();
    effect->paintRings(2);
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(litKeys(f), (QList<int>{140, 515}));
    EXPECT_EQ(f.left(8), QByteArray("\xAB\xBA\0\0\0\0\0\0", 8));
    EXPECT_EQ(f.mid(518), QByteArray(2, '\0'));
}

TEST_F(DazzlingRockTest, SilenceAndMissingLayout)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    // Silence darkens the keyboard of the last frame: none yet.
    effect->drawFrame(bands, 0, cable.get(), 12.5f);
    EXPECT_EQ(uploads.count(), 0);
    effect->drawFrame(bands, 3, wireless.get(), 12.5f);
    effect->drawFrame(bands, 0, cable.get(), 12.5f);
    ASSERT_EQ(uploads.count(), 2);
    EXPECT_TRUE(uploads.frames().last().startsWith("clear"));

    KeyboardInUse unknown("0f00000000e8");
    auto unlaid = make();
    UploadLog none(unlaid.get());
    EXPECT_FALSE(unlaid->layoutReady);
    unlaid->drawFrame(bands, 3, cable.get(), 12.5f);
    EXPECT_EQ(none.count(), 0);
    unlaid->drawFrame(bands, 0, cable.get(), 12.5f);
    EXPECT_EQ(none.count(), 1);
}

} // namespace
