// Palette, factory, frame shipping, darkening and disposal of effects.
#include "EffectTestSupport.h"
#include "effects/Effect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Exercises the effect base class without real hardware: bare Effect objects cover the colour
// wheel, uploads and darkening, while factory-built ones cover type selection and defaults. Frames
// handed to sendFrame or clearKeyboard are compared as whole byte arrays, read from an UploadLog
// attached to the effect and from the feature reports kept by a RecordingConnection. Work begun on
// another thread shows its result after the main thread runs its event queue, so those tests join
// the thread first and then process events.
uint32_t rgbOf(const QColor &c)
{
    // QColor::rgb() carries alpha in the top byte; the mask drops it so results compare with plain
    // 0xRRGGBB values.
    return uint32_t(c.rgb() & 0xFFFFFF);
}

TEST(Palette, WheelOrderLookupAndRotation)
{
    Effect effect;
    EXPECT_TRUE(effect.palette.isEmpty()); // built by each effect, not by the base
    effect.rotatePalette(1);               // nothing to rotate
    EXPECT_EQ(rgbOf(effect.paletteColour(0)), 0u);

    effect.buildPalette();
    ASSERT_EQ(effect.palette.size(), 128);
    const QList<QPair<int, uint32_t>> samples{{0, 0x0005FF},  {21, 0x00FFFF}, {43, 0x00FF00},
                                              {70, 0xFFFF00}, {87, 0xFF0005}, {107, 0xFF00FF},
                                              {127, 0x0500FF}};
    for (const auto &s : samples)
        EXPECT_EQ(rgbOf(effect.paletteColour(quint8(s.first))), s.second) << s.first;
    // Index 200 lies past the 128 entries and gives an invalid QColor, which reads as black once
    // masked.
    EXPECT_FALSE(effect.paletteColour(200).isValid());
    EXPECT_EQ(rgbOf(effect.paletteColour(200)), 0u);

    effect.rotatePalette(1);
    EXPECT_EQ(rgbOf(effect.paletteColour(0)), 0x0011FFu);
    // Rotation moves the front entry to the back: the old first colour 0x0005FF is now at 127.
    EXPECT_EQ(rgbOf(effect.paletteColour(127)), 0x0005FFu);
    effect.rotatePalette(200); // more than the palette: the whole run, no change
    EXPECT_EQ(rgbOf(effect.paletteColour(0)), 0x0011FFu);
    effect.rotatePalette(127); // back to the start
    EXPECT_EQ(rgbOf(effect.paletteColour(0)), 0x0005FFu);

    effect.buildPalette(); // appends
    ASSERT_EQ(effect.palette.size(), 256);
    // Holds because the turns add up to 1 + 127 = 128, a full circle, before the second wheel is
    // appended; from any other position entries 0 and 128 would differ.
    EXPECT_EQ(effect.paletteColour(128), effect.paletteColour(0));
}

TEST(Factory, TypesAndSetUp)
{
    // Must precede createEffect, which loads the layout of the keyboard in use; an unknown code
    // would leave layoutReady false.
    KeyboardInUse keyboard("0f00000000e7");
    for (quint16 type : {0, 180, 429})
        EXPECT_EQ(createEffect(type), nullptr) << type;

    auto stream = createEffect(172);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->effectType(), 172);
    EXPECT_FALSE(stream->peakOnly);
    EXPECT_TRUE(stream->layoutReady); // initLayout ran
    EXPECT_EQ(stream->aliveMark, Effect::kAliveMark);

    auto peaks = createEffect(175);
    ASSERT_TRUE(peaks);
    // Type 175 is built as the 172 effect with peakOnly set, so effectType() does not return the
    // requested number.
    EXPECT_EQ(peaks->effectType(), 172);
    EXPECT_TRUE(peaks->peakOnly);

    // Defaults of a new effect.
    EXPECT_TRUE(peaks->mixedColour);
    EXPECT_EQ(peaks->effectColour[0], 255);
    EXPECT_EQ(peaks->effectColour[1], 0);
    EXPECT_EQ(peaks->effectColour[2], 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(peaks->frame), kFrameSize),
              QByteArray(kFrameSize, '\0'));
    // The alpha of 7 has no place in the three stored bytes: 18, 52, 86 become 0x12, 0x34, 0x56.
    peaks->setEffectColour(QColor(18, 52, 86, 7));
    peaks->setMixedColour(false);
    EXPECT_EQ(peaks->effectColour[0], 0x12);
    EXPECT_EQ(peaks->effectColour[1], 0x34);
    EXPECT_EQ(peaks->effectColour[2], 0x56);
    EXPECT_FALSE(peaks->mixedColour);
}

TEST(SendFrame, UploadsTheFrameAsHandedOver)
{
    Effect effect;
    UploadLog uploads(&effect);
    KeyboardRecordPtr cable = makeCableRecord();
    effect.sendFrame(nullptr, cable.get());
    effect.sendFrame(effect.frame, nullptr);
    EXPECT_EQ(uploads.count(), 0);

    for (int i = 0; i < kFrameSize; ++i)
        effect.frame[i] = uint8_t(i * 7);
    // A deep copy taken before sending, so the expected bytes do not depend on the frame buffer
    // afterwards.
    const QByteArray painted(reinterpret_cast<char *>(effect.frame), kFrameSize);
    // From another thread, as the draw thread sends: the copy reaches the
    // receiver through its event queue.
    std::thread drawer([&] { effect.sendFrame(effect.frame, cable.get()); });
    drawer.join();
    QElapsedTimer timer;
    timer.start();
    // The time limit turns a lost upload into a failed assertion instead of an endless loop.
    while (uploads.count() == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents();
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(uploads.frames().first(), painted);
}

TEST(ClearKeyboard, DependsOnTheKindOfKeyboard)
{
    const QByteArray zeros(kFrameSize, '\0');
    QByteArray clear = zeros;
    clear.replace(0, 5, "clear");
    // Cabled keyboards whose feature report is not 520 bytes are darkened as
    // they are lit: the dark frame cut short or zero-padded to their length.
    auto cableWithFeature = [](uint16_t length) {
        KeyboardRecordPtr record = makeCableRecord();
        record->featureReportLength = length;
        record->inputReportLength = 64;
        // The record and its connection both hold the length and have to agree. With 64, the
        // expected report is the 8 header bytes plus 56 zeros; with 0, no report is expected,
        // though the dark frame is still uploaded.
        static_cast<RecordingConnection *>(record->handle.get())->lengths.feature = length;
        return record;
    };
    const QByteArray header = QByteArray::fromHex("0608000001007a01");
    struct Case {
        const char *name;
        KeyboardRecordPtr record;
        QList<QByteArray> uploads;
        QList<QByteArray> features;
    };
    const QList<Case> cases{
        {"none", nullptr, {}, {}},
        {"cable", makeCableRecord(), {zeros}, {header + QByteArray(kFrameSize - 8, '\0')}},
        {"wireless", makeWirelessRecord(), {clear}, {}},
        {"short feature report", cableWithFeature(64), {zeros}, {header + QByteArray(56, '\0')}},
        {"long feature report", cableWithFeature(600), {zeros}, {header + QByteArray(592, '\0')}},
        {"no feature report", cableWithFeature(0), {zeros}, {}}};
    for (const Case &c : cases) {
        Effect effect;
        UploadLog uploads(&effect);
        effect.frame[100] = 9; // the effect's own frame is left alone
        // A raw pointer: the record stays owned by the case list, which outlives the effect.
        effect.device = c.record.get();
        effect.clearKeyboard();
        EXPECT_EQ(uploads.frames(), c.uploads) << c.name;
        EXPECT_EQ(effect.frame[100], 9) << c.name;
        if (c.record && c.record->handle) {
            auto *connection = static_cast<RecordingConnection *>(c.record->handle.get());
            EXPECT_EQ(connection->features, c.features) << c.name;
        }
    }
}

// Records what happens to it, and on which thread.
class TrackingEffect : public Effect
{
public:
    explicit TrackingEffect(QStringList *events) : events(events) {}
    ~TrackingEffect() override { events->append(onMain() ? "deleted on main" : "deleted"); }
    // Has to run before destruction, since a virtual call made from the base destructor would no
    // longer reach this override.
    void releaseLayout() override { events->append(onMain() ? "released on main" : "released"); }

private:
    static bool onMain() { return QThread::currentThread() == qApp->thread(); }
    QStringList *events;
};

TEST(Disposal, LastHolderOnAnotherThreadDisposesOnTheMainThread)
{
    QStringList events;
    std::shared_ptr<Effect> effect(new TrackingEffect(&events), disposeEffect);
    // Keeps the object reachable after the shared pointer is emptied; valid until the queued
    // deletion runs in processEvents below.
    Effect *raw = effect.get();
    // Moving the pointer into the closure leaves the thread as sole holder, so reset() runs
    // disposeEffect there.
    std::thread holder([held = std::move(effect)]() mutable { held.reset(); });
    holder.join();
    // Refused by the draw thread at once, destroyed once the main thread runs.
    EXPECT_EQ(raw->aliveMark, 0u);
    EXPECT_TRUE(events.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"released on main", "deleted on main"}));

    events.clear();
    std::shared_ptr<Effect> local(new TrackingEffect(&events), disposeEffect);
    // Released on the main thread, the effect is disposed of within reset(), with no event
    // processing needed.
    local.reset();
    EXPECT_EQ(events, (QStringList{"released on main", "deleted on main"}));
}

} // namespace
