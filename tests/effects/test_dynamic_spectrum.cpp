// Dynamic Spectrum frames on the 15-column reference layout, read through the
// uploaded copies, with an engine of the test's own whose picture is set by
// bar heights (palette 6: every lit cell white).
#include "EffectTestSupport.h"
#include "effects/DynamicSpectrum.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <vector>

namespace {

const QByteArray kLit = rgb(0xFE, 0xFE, 0xFE);
const QByteArray kDark = rgb(0, 0, 0);

class DynamicSpectrumTest : public testing::Test
{
protected:
    void SetUp() override
    {
        engine->setColourScheme(6);
        effect->initLayout();
    }
    // Bar heights by keyboard column (engine column 11 k); the rest stay 0.
    void show(const std::vector<float> &byKeyboardColumn)
    {
        std::vector<float> levels(PictureEngine::kColumns, 0.0f);
        for (size_t k = 0; k < byKeyboardColumn.size(); ++k)
            levels[11 * k] = byKeyboardColumn[k];
        engine->present(levels.data());
    }
    // The first frame after creation is a clear; the next ones draw.
    void drawPicture(KeyboardRecord *record) { effect->drawFrame(nullptr, 0, record, 0.0f); }
    static int lit(const QByteArray &frame)
    {
        int count = 0;
        for (int o = 8; o + 2 < frame.size(); o += 3)
            count += uint8_t(frame[o]) + uint8_t(frame[o + 1]) + uint8_t(frame[o + 2]) > 20;
        return count;
    }

    KeyboardInUse keyboard{"0f00000000e7"};
    std::unique_ptr<PictureEngine> engine = std::make_unique<PictureEngine>();
    std::shared_ptr<DynamicSpectrum> effect =
        std::make_shared<DynamicSpectrum>(engine.get());
    KeyboardRecordPtr cable = makeCableRecord();
    KeyboardRecordPtr wireless = makeWirelessRecord();
};

TEST_F(DynamicSpectrumTest, KeyTableFromTheLayout)
{
    EXPECT_EQ(effect->effectType(), 428);
    EXPECT_EQ(effect->keyCount, 80);
    const qint16 firstRow[] = {8, -1, 44, 62, 80, 98, 116, 134, 152, 170, 188, 206, 224, 242, -1};
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(effect->keyTable[0][k], firstRow[k]) << k;
    for (int i = 0; i < 8; ++i)
        for (int k = 15; k < 32; ++k)
            EXPECT_EQ(effect->keyTable[i][k], -1);
    EXPECT_EQ(effect->keyTable[6][0], -1);
    EXPECT_EQ(effect->columnBins[1], 11);
    EXPECT_EQ(effect->columnBins[21], 231);
    EXPECT_EQ((std::vector<int>(effect->rowLevels, effect->rowLevels + 6)),
              (std::vector<int>{7, 17, 27, 37, 47, 57}));

    // Another model in use: the table follows it, five rows, the sixth empty.
    KeyboardInUse fiveRows("0a0000011061");
    effect->releaseLayout();
    effect->initLayout();
    EXPECT_EQ(effect->keyTable[5][0], -1);
    EXPECT_NE(effect->keyTable[4][0], -1);
    EXPECT_NE(effect->keyCount, 80);

    // No layout: an empty table.
    KeyboardInUse none("");
    effect->initLayout();
    EXPECT_EQ(effect->keyCount, 0);
    EXPECT_EQ(effect->keyTable[0][0], -1);
}

TEST_F(DynamicSpectrumTest, KeysTakeTheColoursOfTheirCells)
{
    UploadLog uploads(effect.get());
    engine->setColourScheme(1); // rows 1-21 red, 22-42 yellow, 43-63 green
    show(std::vector<float>(15, 1.0f));
    effect->drawFrame(nullptr, 0, cable.get(), 0.0f); // clears
    drawPicture(cable.get());
    ASSERT_EQ(uploads.count(), 2);
    QByteArray f = uploads.frames().last();
    EXPECT_EQ(keyAt(f, 8), rgb(0xFE, 0, 0));     // row 0 samples engine row 7
    EXPECT_EQ(keyAt(f, 11), rgb(0xFE, 0, 0));    // row 1: 17
    EXPECT_EQ(keyAt(f, 14), rgb(0xFE, 0xFE, 0)); // row 2: 27
    EXPECT_EQ(keyAt(f, 20), rgb(0, 0xFE, 0));    // row 4: 47
    EXPECT_EQ(keyAt(f, 275), rgb(0, 0xFE, 0));   // row 5, column 14
    EXPECT_EQ(lit(f), 80);

    // Column 1 drops to nothing, column 0 to its lowest key.
    std::vector<float> levels(15, 1.0f);
    levels[0] = 0.2f;
    levels[1] = 0.0f;
    show(levels);
    drawPicture(cable.get());
    f = uploads.frames().last();
    EXPECT_EQ(keyAt(f, 23), rgb(0, 0xFE, 0));
    for (int o : {8, 11, 14, 17, 20, 29, 32, 41})
        EXPECT_EQ(keyAt(f, o), kDark) << o;
    EXPECT_EQ(lit(f), 80 - 5 - 3);
}

// Only the first frame darkens the keys: during music every later frame is a
// picture, however long it plays (a dark frame now and then made the keys
// blink).
TEST_F(DynamicSpectrumTest, OnlyTheFirstFrameClears)
{
    for (const KeyboardRecordPtr &record : {cable, wireless}) {
        SCOPED_TRACE(record == cable ? "cable" : "wireless");
        auto fresh = std::make_shared<DynamicSpectrum>(engine.get());
        fresh->initLayout();
        UploadLog uploads(fresh.get());
        show(std::vector<float>(15, 1.0f));
        const QByteArray clear =
            record == cable ? QByteArray(520, '\0') : QByteArray("clear") + QByteArray(515, '\0');
        QElapsedTimer timer;
        timer.start();
        int drawn = 0;
        while (timer.elapsed() < 700 || drawn < 20) {
            fresh->drawFrame(nullptr, 0, record.get(), 0.0f);
            ++drawn;
            QThread::msleep(10);
        }
        const QList<QByteArray> frames = uploads.frames();
        ASSERT_EQ(frames.size(), drawn);
        EXPECT_EQ(frames.first(), clear);
        for (int i = 1; i < frames.size(); ++i)
            ASSERT_EQ(lit(frames[i]), 80) << "frame " << i << " of " << drawn;
    }
}

// A black frame would send nothing through the wireless receiver, whose keys
// would keep the last picture.
TEST_F(DynamicSpectrumTest, ABlackPictureDarkensBothKinds)
{
    effect->drawFrame(nullptr, 0, cable.get(), 0.0f); // the first frame clears
    for (const KeyboardRecordPtr &record : {cable, wireless}) {
        SCOPED_TRACE(record == cable ? "cable" : "wireless");
        auto connection = static_cast<RecordingConnection *>(record->handle.get());
        UploadLog uploads(effect.get());
        show(std::vector<float>(15, 1.0f));
        drawPicture(record.get());
        show({});
        drawPicture(record.get());
        ASSERT_EQ(uploads.count(), 2);
        EXPECT_EQ(lit(uploads.frames().first()), 80);
        if (record == cable) {
            EXPECT_EQ(uploads.frames().last(), QByteArray(520, '\0'));
            EXPECT_EQ(connection->features.last().mid(8), QByteArray(512, '\0'));
        } else {
            EXPECT_EQ(uploads.frames().last(), QByteArray("clear") + QByteArray(515, '\0'));
            EXPECT_EQ(connection->outputs.last().left(5), QByteArray::fromHex("1388010023"));
        }
    }
}

TEST_F(DynamicSpectrumTest, AutomaticGainKeepsATenthToAHalfOfTheKeysLit)
{
    // Keys per keyboard column of the layout: 6 3 6 5 5 5 6 5 ...
    const std::vector<float> full8(8, 1.0f);                    // 41 keys
    const std::vector<float> forty{1, 1, 1, 1, 1, 1, 1, 0.75f}; // 36 + 4
    const std::vector<float> seven{1, 0.2f};                    // 6 + 1
    const std::vector<float> twenty{1, 1, 1, 1};                // 20
    const std::vector<float> two{0.3f};                         // 2
    struct Case {
        int gain;
        const std::vector<float> *picture;
        int lit;
        int expected;
    };
    const std::vector<float> none;
    const Case cases[] = {
        {540, &full8, 41, 440},
        {540, &forty, 40, 540},
        {540, &seven, 7, 640},
        {2500, &twenty, 20, 2500},
        {2500, &two, 2, 2000},
        {2500, &full8, 41, 1900},
        {1950, &none, 0, 2000},
        {2000, &none, 0, 2000},
        // Never below zero, however loud.
        {50, &full8, 41, 0},
        {0, &full8, 41, 0},
    };
    UploadLog uploads(effect.get());
    effect->drawFrame(nullptr, 0, cable.get(), 0.0f); // the first frame clears
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << ", " << c.lit << " lit");
        show(*c.picture);
        engine->setGain(c.gain);
        drawPicture(cable.get());
        EXPECT_EQ(lit(uploads.frames().last()), c.lit);
        EXPECT_EQ(engine->gain(), c.expected);
    }
}

// The sensitivity moves the shares the steering aims at; the gain on its own
// could not carry it, as the steering would undo it.
TEST_F(DynamicSpectrumTest, SensitivityMovesTheLitSharesTheGainAimsAt)
{
    const std::vector<float> full8(8, 1.0f);     // 41 of 80 keys
    const std::vector<float> seven{1, 0.2f};     // 7
    const std::vector<float> twenty{1, 1, 1, 1}; // 20
    struct Case {
        int sensitivity;
        const std::vector<float> *picture;
        int expected; // gain after one picture from 540
    };
    const Case cases[] = {
        {50, &seven, 640},
        {50, &twenty, 540},
        {50, &full8, 440},
        // Lowest: 2 % to 6 % of the keys (1.6 to 4.8 of 80).
        {0, &seven, 440},
        {0, &twenty, 440},
        // Highest: 60 % to 90 % (48 to 72).
        {100, &twenty, 640},
        {100, &full8, 640},
    };
    UploadLog uploads(effect.get());
    drawPicture(cable.get()); // the first frame clears
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sensitivity " << c.sensitivity);
        effect->setSensitivity(c.sensitivity);
        show(*c.picture);
        engine->setGain(540);
        drawPicture(cable.get());
        EXPECT_EQ(engine->gain(), c.expected);
    }
}

TEST_F(DynamicSpectrumTest, WithoutLayoutFramesAreSentAndTheGainStays)
{
    KeyboardInUse none("");
    effect->initLayout();
    UploadLog uploads(effect.get());
    show({});
    effect->drawFrame(nullptr, 0, cable.get(), 0.0f);
    for (int i = 0; i < 3; ++i)
        drawPicture(cable.get());
    EXPECT_EQ(uploads.count(), 4);
    EXPECT_EQ(engine->gain(), 540);
}

// A layout from the user's folder: more rows and keys than the table holds,
// offsets past the key slots.
TEST_F(DynamicSpectrumTest, OversizedUserLayoutStaysInsideTheTableAndTheFrame)
{
    KeyboardInUse other("0f0000000abc");
    QByteArray rows = "[Key_Columns]\nIndex_numble=12\n"
                      "RowButton_1=\"8,515,516,517,600,32767,-5,0\"\n";
    for (int i = 2; i <= 12; ++i)
        rows += "RowButton_" + QByteArray::number(i) + "=\"" + QByteArray("11,").repeated(39) +
                "11\"\n";
    installUserLayout("0f0000000abc", rows);
    effect->initLayout();
    // Row 1: six offsets above 0; rows 2-8: 32 each.
    EXPECT_EQ(effect->keyCount, 6 + 7 * 32);
    EXPECT_EQ(effect->keyTable[0][6], -5);

    UploadLog uploads(effect.get());
    effect->drawFrame(nullptr, 0, cable.get(), 0.0f); // the first frame clears
    show(std::vector<float>(22, 1.0f));
    drawPicture(cable.get());
    const QByteArray f = uploads.frames().last();
    EXPECT_EQ(keyAt(f, 8), kLit);
    EXPECT_EQ(keyAt(f, 515), kLit);
    EXPECT_EQ(f.mid(518), QByteArray(2, '\0')) << "nothing beyond the last key slot";
}

TEST_F(DynamicSpectrumTest, TheFactoryMakesItWithItsLayout)
{
    std::shared_ptr<Effect> made = createEffect(428);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->effectType(), 428);
    EXPECT_EQ(static_cast<DynamicSpectrum &>(*made).keyCount, 80);
}

} // namespace
