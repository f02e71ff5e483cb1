/*
 * Checks that dimming changes only key bytes 8 to 517 of a frame, and that a sent frame arrives
 * dimmed at both the recorded connection and the upload log, while the percentage set last is the
 * one stored.
 */
#include "EffectTestSupport.h"

#include "base/Settings.h"
#include "effects/Brightness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <gtest/gtest.h>

TEST(Brightness, ScalesKeyBytesOnly)
{
    struct Case {
        int percent;
        uint8_t full, expected;
    };
    // Percentages outside 0 to 100 act as the nearest limit, and halves round up: 50 % of 255 is
    // 127.5 and gives 128.
    const Case cases[] = {{100, 255, 255}, {50, 255, 128}, {50, 1, 1},    {50, 100, 50},
                          {0, 255, 0},     {-5, 255, 0},   {130, 77, 77}, {25, 200, 50}};
    for (const Case &c : cases) {
        uint8_t frame[kFrameSize];
        std::fill(std::begin(frame), std::end(frame), c.full);
        frame[519] = 0xFF;
        applyBrightness(frame, c.percent);
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(frame[7], c.full) << "header";
        EXPECT_EQ(frame[8], c.expected) << "first key byte";
        EXPECT_EQ(frame[517], c.expected) << "last key byte";
        EXPECT_EQ(frame[518], c.full);
        EXPECT_EQ(frame[519], 0xFF) << "single-colour marker";
    }
}

// The keyboard and the page get the same dimmed frame; the effect keeps its own.
TEST(Brightness, AppliesToKeyboardAndPageAndIsStored)
{
    KeyboardInUse keyboard("0f00000000e7");
    Effect effect;
    UploadLog uploads(&effect);
    KeyboardRecordPtr cable = makeCableRecord();
    ASSERT_EQ(setFrameBrightness(50), 50);
    for (int i = 8; i < 518; ++i)
        effect.frame[i] = 200;
    effect.sendFrame(effect.frame, cable.get());
    // Raised only after sending, so the 100 expected below (50 % of 200) depends on the brightness
    // at the time of the call.
    setFrameBrightness(100);

    QElapsedTimer timer;
    timer.start();
    // Uploads may need the event loop to arrive; the five-second cap makes a missing one fail the
    // assertion instead of hanging.
    while (uploads.count() == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents();
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(keyAt(uploads.frames().first(), 8), rgb(100, 100, 100));
    auto *connection = static_cast<RecordingConnection *>(cable->handle.get());
    ASSERT_EQ(connection->features.size(), 1);
    EXPECT_EQ(keyAt(connection->features.first(), 8), rgb(100, 100, 100));
    EXPECT_EQ(effect.frame[8], 200);

    auto settings = openDataSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->value("AudioParam/Brightness").toInt(), 100);
}
