// Sensitivity: the level factor and the spectrum effect's lit shares by
// setting, how it is stored per effect, and what a new effect takes from it.
#include "EffectTestSupport.h"

#include "base/Settings.h"
#include "effects/BarMath.h"
#include "effects/Sensitivity.h"

#include <QSettings>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

// Checks the two curves a setting feeds. The level factor doubles every ten steps from 1 at 50, so
// 60 gives 2 and 100 gives 2^5 = 32. The share bounds run in a straight line from each end to the
// middle: at 40 the low bound is 0.02 + 0.8 * 0.08 = 0.084.
TEST(Sensitivity, MiddleLeavesEverythingAsItWasAndTheEndsSpreadApart)
{
    EXPECT_EQ(levelScale(50), 1.0f);
    EXPECT_EQ(litShareBounds(50).low, 0.1);
    EXPECT_EQ(litShareBounds(50).high, 0.5);
    struct Case {
        int sensitivity;
        float scale;
        double low, high;
    };
    // The last two rows lie outside 0 to 100 and must give the same results as the nearer end.
    const Case cases[] = {{0, 1 / 32.0f, 0.02, 0.06},  {40, 0.5f, 0.084, 0.412},
                          {60, 2.0f, 0.2, 0.58},       {100, 32.0f, 0.6, 0.9},
                          {-7, 1 / 32.0f, 0.02, 0.06}, {180, 32.0f, 0.6, 0.9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sensitivity);
        EXPECT_FLOAT_EQ(levelScale(c.sensitivity), c.scale);
        EXPECT_NEAR(litShareBounds(c.sensitivity).low, c.low, 1e-12);
        EXPECT_NEAR(litShareBounds(c.sensitivity).high, c.high, 1e-12);
    }
    // Every single step must raise the factor and the low bound, so no two neighbouring settings
    // may round to the same value.
    for (int s = 1; s <= 100; ++s) {
        EXPECT_GT(levelScale(s), levelScale(s - 1)) << s;
        EXPECT_GT(litShareBounds(s).low, litShareBounds(s - 1).low) << s;
        EXPECT_LT(litShareBounds(s).low, litShareBounds(s).high) << s;
    }
}

TEST(Sensitivity, StoredPerEffectAndGivenToNewEffects)
{
    KeyboardInUse keyboard("0f00000000e7");
    {
        auto settings = openDataSettings();
        ASSERT_TRUE(settings);
        settings->remove("Sensitivity");
        // Written straight into the settings, past storeSensitivity, so that the reads below meet
        // text and a number above 100.
        settings->setValue("Sensitivity/169", "loud");
        settings->setValue("Sensitivity/171", 250);
        saveSettings(*settings);
    }
    EXPECT_EQ(storedSensitivity(172), 50) << "nothing stored";
    EXPECT_EQ(storedSensitivity(169), 50) << "not a number";
    EXPECT_EQ(storedSensitivity(171), 100) << "out of range";
    ASSERT_TRUE(storeSensitivity(172, 20));
    ASSERT_TRUE(storeSensitivity(428, 90));
    EXPECT_EQ(storedSensitivity(172), 20);
    EXPECT_EQ(storedSensitivity(428), 90);
    EXPECT_EQ(storedSensitivity(170), 50);

    EXPECT_EQ(createEffect(172)->sensitivity(), 20);
    // Nothing is stored under 175; the 20 comes from the entry of 172, the type that
    // drawnEffectType gives for it.
    EXPECT_EQ(createEffect(175)->sensitivity(), 20) << "peaks only is 172 drawn differently";
    EXPECT_EQ(createEffect(428)->sensitivity(), 90);
    EXPECT_EQ(createEffect(170)->sensitivity(), 50);
    EXPECT_EQ(drawnEffectType(175), 172);
    EXPECT_EQ(drawnEffectType(428), 428);
    EXPECT_EQ(drawnEffectType(180), 0);

    auto settings = openDataSettings();
    // Otherwise the 250 under 171 would still be there for effects created later from the same
    // settings.
    settings->remove("Sensitivity");
    saveSettings(*settings);
}

// Away from the middle the level the draw thread scaled is held below the
// keys' count instead of wrapping round, so a higher setting never lights
// less; the middle keeps the old fold.
TEST(Sensitivity, ScaledLevelsHoldAtTheTopInsteadOfWrapping)
{
    KeyboardInUse keyboard("0f00000000e7");
    KeyboardRecordPtr cable = makeCableRecord();
    const float bands[2] = {0.5f, 0.5f};
    struct Case {
        int sensitivity;
        float indb;
        QByteArray colour; // light field: first palette colour 0, 5, 255 times level / 4
    };
    // The level is passed in already scaled. At 50 it folds modulo 4: 9 leaves 1, a quarter of
    // 255, so 63. Elsewhere it is held just under 4: 6 gives 254. The row 70 with 2.0 gives 127,
    // which shows that drawFrame does not apply the factor again.
    const Case cases[] = {{50, 6.0f, rgb(0, 2, 127)},  {50, 9.0f, rgb(0, 1, 63)},
                          {70, 6.0f, rgb(0, 4, 254)},  {70, 2.0f, rgb(0, 2, 127)},
                          {20, 40.0f, rgb(0, 4, 254)}, {20, 1.0f, rgb(0, 1, 63)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sensitivity << ", " << c.indb);
        std::shared_ptr<Effect> effect = createEffect(171);
        effect->setSensitivity(c.sensitivity);
        UploadLog uploads(effect.get());
        effect->drawFrame(bands, 2, cable.get(), c.indb);
        ASSERT_EQ(uploads.count(), 1);
        EXPECT_EQ(keyAt(uploads.frames().first(), 8), c.colour);
    }

    // The largest float below the count, so a later modulo 6 leaves it near the top instead of
    // folding it to 0.
    EXPECT_EQ(holdLevel(7.5f, 6), std::nextafter(6.0f, 0.0f));
    EXPECT_EQ(holdLevel(5.5, 6), 5.5);
    // With a count of 0 there is no top to hold below, and the level passes through unchanged.
    EXPECT_EQ(holdLevel(3.0f, 0), 3.0f);
    // Infinity becomes 0, not the top value.
    EXPECT_EQ(holdLevel(std::numeric_limits<float>::infinity(), 6), 0.0f);
}
