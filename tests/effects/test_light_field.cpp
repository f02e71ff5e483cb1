// Light Field Change frames and reports.
#include "EffectTestSupport.h"
#include "effects/LightFieldChange.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

class LightField : public ::testing::Test
{
protected:
    std::shared_ptr<LightFieldChange> make()
    {
        return std::static_pointer_cast<LightFieldChange>(createEffect(171));
    }
    static QByteArray uniform(const QByteArray &colour)
    {
        QByteArray f(kFrameSize, '\0');
        for (int p = 0; p < 128; ++p)
            f.replace(8 + 3 * p, 3, colour);
        f[kFrameSize - 1] = char(0xFF);
        return f;
    }
    static constexpr float bands[2] = {0.5f, 0.5f};
    KeyboardInUse keyboard{"0f00000000e7"};
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

// The first palette colour 0, 5, 255 scaled by the level modulo 4, over the
// first 128 key slots, marked single-coloured.
TEST_F(LightField, BrightnessFollowsTheLevelModuloFour)
{
    struct Case {
        float indb;
        QByteArray colour;
    };
    const QList<Case> cases{
        {6.0f, rgb(0, 2, 127)},
        {4.0f, rgb(0, 0, 0)}, // dark, but still sent with its marker
        {3.999f, rgb(0, 4, 254)},
        {1.0f, rgb(0, 1, 63)},
        {0.0f, rgb(0, 0, 0)},
        {-3.0f, rgb(0, 0, 0)},
        {std::numeric_limits<float>::quiet_NaN(), rgb(0, 0, 0)},
        {std::numeric_limits<float>::infinity(), rgb(0, 0, 0)},
        // Past 256 fours the count of whole fours wraps its byte and the
        // factor passes 4: the keys saturate instead of wrapping round.
        {1030.0f, rgb(0, 255, 255)},
    };
    for (const Case &c : cases) {
        auto effect = make();
        effect->amdPacing = false;
        EXPECT_EQ(effect->effectType(), 171);
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, 2, cable.get(), c.indb);
        ASSERT_EQ(uploads.count(), 1) << c.indb;
        EXPECT_EQ(uploads.frames().last(), uniform(c.colour)) << c.indb;
    }
}

// Behind the wireless receiver the marked frame is one single-colour report.
TEST_F(LightField, WirelessKeyboardGetsOneShortReportPerFrame)
{
    auto effect = make();
    effect->drawFrame(bands, 2, wireless.get(), 6.0f);
    auto *connection = static_cast<RecordingConnection *>(wireless->handle.get());
    ASSERT_EQ(connection->outputs.size(), 1);
    const QByteArray report = connection->outputs.first();
    EXPECT_EQ(report.toHex(), QByteArray("1388010023") + "00027f" + QByteArray(22, '0') + "40");
    // The cabled keyboard gets the whole frame, marker included.
    effect->drawFrame(bands, 2, cable.get(), 6.0f);
    auto *cabled = static_cast<RecordingConnection *>(cable->handle.get());
    ASSERT_EQ(cabled->features.size(), 1);
    EXPECT_EQ(quint8(cabled->features.first()[kFrameSize - 1]), 0xFF);
}

// The counter sits in the red byte of the effect colour: it starts at 255, so
// the palette turns 30 entries on the second frame and every 256 frames after.
TEST_F(LightField, PaletteTurnsEvery256Frames)
{
    auto effect = make();
    const QColor first = effect->paletteColour(0);
    const QColor turned = QColor(Effect::wheelColour(30));
    effect->drawFrame(bands, 2, cable.get(), 1.0f); // frame 1
    EXPECT_EQ(effect->paletteColour(0), first);
    EXPECT_EQ(effect->effectColour[0], 0);
    effect->drawFrame(bands, 2, cable.get(), 1.0f); // frame 2
    EXPECT_EQ(effect->paletteColour(0), turned);
    EXPECT_EQ(effect->effectColour[0], 1);
    effect->drawFrame(bands, 2, cable.get(), 1.0f); // frame 3
    EXPECT_EQ(effect->paletteColour(0), turned);

    // Frames 4-257 leave the counter back at 0 (255 wrapped): frame 258 turns.
    effect->effectColour[0] = 0;
    effect->drawFrame(bands, 2, cable.get(), 1.0f);
    EXPECT_EQ(effect->paletteColour(0), QColor(Effect::wheelColour(60)));

    // The page's colour restarts the count: red 0 turns the very next frame.
    effect->setEffectColour(QColor(0, 10, 20));
    effect->drawFrame(bands, 2, cable.get(), 1.0f);
    EXPECT_EQ(effect->paletteColour(0), QColor(Effect::wheelColour(90)));
}

TEST_F(LightField, SilenceClearsAndNoKeyboardSkipsTheFrame)
{
    auto effect = make();
    UploadLog uploads(effect.get());
    effect->drawFrame(bands, 2, nullptr, 6.0f);
    EXPECT_EQ(uploads.count(), 0);
    EXPECT_EQ(effect->effectColour[0], 255); // not counted

    effect->drawFrame(bands, 0, wireless.get(), 6.0f);
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_TRUE(uploads.frames().last().startsWith("clear"));
    EXPECT_EQ(effect->effectColour[0], 255);
}

} // namespace
