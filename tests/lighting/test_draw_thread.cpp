// One frame per start of the draw thread, with a keyboard and an analysis
// copy supplied by the test.
#include "effects/EffectTestSupport.h"
#include "lighting/DrawThread.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Records its frames; can be held inside drawFrame until released.
class ProbeEffect : public Effect
{
public:
    explicit ProbeEffect(int type = 172, bool *destroyed = nullptr)
        : type(type), destroyed(destroyed)
    {
    }
    ~ProbeEffect() override
    {
        if (destroyed)
            *destroyed = true;
    }
    int effectType() override { return type; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override
    {
        {
            std::lock_guard<std::mutex> locker(lock);
            ++calls;
            lastBands = bands ? std::vector<float>(bands, bands + count) : std::vector<float>();
            bandsNull = bands == nullptr;
            lastCount = count;
            lastHid = Hid;
            lastIndb = Indb;
        }
        {
            std::lock_guard<std::mutex> locker(lock);
            drewOn = std::this_thread::get_id();
        }
        if (holdFrames) {
            entered.release();
            gate.acquire();
        }
    }
    void clearKeyboard() override
    {
        {
            std::lock_guard<std::mutex> locker(lock);
            ++clearCalls;
        }
        if (holdClears) {
            clearEntered.release();
            clearGate.acquire();
        }
        Effect::clearKeyboard();
    }
    int callCount()
    {
        std::lock_guard<std::mutex> locker(lock);
        return calls;
    }
    int clearCount()
    {
        std::lock_guard<std::mutex> locker(lock);
        return clearCalls;
    }

    std::mutex lock;
    int calls = 0;
    std::vector<float> lastBands;
    bool bandsNull = false;
    quint8 lastCount = 0;
    KeyboardRecord *lastHid = nullptr;
    float lastIndb = -1;
    std::thread::id drewOn;
    bool holdFrames = false;
    QSemaphore entered, gate;
    int clearCalls = 0;
    bool holdClears = false;
    QSemaphore clearEntered, clearGate;

private:
    int type;
    bool *destroyed;
};

class DrawThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        thread->waitIdle(10000);
        DrawThread::Sources sources;
        sources.device = [this] { return keyboard; };
        sources.analysis = [this] { return analysis; };
        thread->setSources(sources);
    }
    void TearDown() override
    {
        thread->waitIdle(10000);
        thread->setSources(DrawThread::defaultSources());
    }
    // Runs one start to its end and delivers what it queued for the main thread.
    void drawOnce(const std::shared_ptr<Effect> &effect)
    {
        thread->startFrame(effect);
        ASSERT_TRUE(thread->waitIdle(10000));
        QCoreApplication::processEvents();
    }
    static DrawInput snapshot(float level, std::vector<float> bands)
    {
        DrawInput s;
        s.signalLevel = level;
        s.bandCount = quint8(bands.size());
        std::copy(bands.begin(), bands.end(), s.bandLevels);
        return s;
    }

    DrawThread *thread = DrawThread::instance();
    KeyboardRecordPtr keyboard = makeCableRecord();
    DrawInput analysis;
};

TEST_F(DrawThreadTest, WithoutKeyboardNothingIsDrawnAndTheJobWaits)
{
    keyboard = nullptr;
    analysis = snapshot(0.5f, {1, 2, 3});
    auto effect = std::make_shared<ProbeEffect>();
    drawOnce(effect);
    EXPECT_EQ(effect->callCount(), 0);
    EXPECT_EQ(thread->pendingJob(), effect);
}

TEST_F(DrawThreadTest, AudibleCopyIsDrawnWithTenTimesTheLevel)
{
    analysis = snapshot(0.5f, {1, 2, 3});
    auto effect = std::make_shared<ProbeEffect>();
    drawOnce(effect);
    ASSERT_EQ(effect->callCount(), 1);
    EXPECT_EQ(effect->lastBands, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(effect->lastCount, 3);
    EXPECT_FLOAT_EQ(effect->lastIndb, 5.0f);
    EXPECT_EQ(effect->lastHid, keyboard.get());
    EXPECT_EQ(thread->pendingJob(), nullptr);
}

// The effect's sensitivity scales the copy it is given: 30 halves the levels
// twice, 60 doubles them; the capture object's analysis itself is untouched.
TEST_F(DrawThreadTest, SensitivityScalesTheLevelsTheEffectGets)
{
    struct Case {
        int sensitivity;
        float factor;
    };
    for (const Case &c : {Case{50, 1.0f}, Case{30, 0.25f}, Case{60, 2.0f}, Case{0, 1 / 32.0f}}) {
        SCOPED_TRACE(c.sensitivity);
        analysis = snapshot(0.5f, {1, 2, 3});
        auto effect = std::make_shared<ProbeEffect>();
        effect->setSensitivity(c.sensitivity);
        drawOnce(effect);
        ASSERT_EQ(effect->callCount(), 1);
        EXPECT_EQ(effect->lastBands, (std::vector<float>{c.factor, 2 * c.factor, 3 * c.factor}));
        EXPECT_FLOAT_EQ(effect->lastIndb, 5.0f * c.factor);
        EXPECT_EQ(analysis.bandLevels[1], 2.0f);
    }
}

TEST_F(DrawThreadTest, SilenceDarkensExceptForTheSpectrumEffect)
{
    struct Case {
        const char *name;
        DrawInput copy;
        int type;
        bool drawn;
    };
    const QList<Case> cases{{"no bands", snapshot(0.5f, {}), 172, false},
                            {"no level", snapshot(0.0f, {1, 2}), 172, false},
                            {"spectrum", snapshot(0.0f, {}), 428, true},
                            {"spectrum, no level", snapshot(0.0f, {1, 2}), 428, true}};
    for (const Case &c : cases) {
        analysis = c.copy;
        auto effect = std::make_shared<ProbeEffect>(c.type);
        effect->device = keyboard.get(); // the keyboard of an earlier frame
        UploadLog uploads(effect.get());
        drawOnce(effect);
        EXPECT_EQ(effect->callCount(), c.drawn ? 1 : 0) << c.name;
        if (c.drawn) {
            EXPECT_TRUE(effect->bandsNull) << c.name;
            EXPECT_EQ(effect->lastCount, 0) << c.name;
            EXPECT_EQ(effect->lastIndb, 0.0f) << c.name;
            EXPECT_EQ(effect->lastHid, keyboard.get()) << c.name;
            EXPECT_EQ(uploads.count(), 0) << c.name;
        } else {
            EXPECT_EQ(uploads.frames(), QList<QByteArray>{QByteArray(kFrameSize, '\0')}) << c.name;
        }
    }
}

TEST_F(DrawThreadTest, DyingEffectIsNotDrawn)
{
    analysis = snapshot(0.5f, {1});
    auto effect = std::make_shared<ProbeEffect>();
    effect->aliveMark = 0;
    drawOnce(effect);
    EXPECT_EQ(effect->callCount(), 0);
}

// A second start while a frame is drawn is dropped; the effect of the running
// frame outlives its other holders until the frame ends.
TEST_F(DrawThreadTest, BusyFrameDropsTheNextAndKeepsItsEffect)
{
    analysis = snapshot(0.5f, {1});
    bool destroyed = false;
    std::shared_ptr<Effect> first(new ProbeEffect(172, &destroyed), disposeEffect);
    auto *probe = static_cast<ProbeEffect *>(first.get());
    probe->holdFrames = true;
    auto second = std::make_shared<ProbeEffect>();

    thread->startFrame(first);
    ASSERT_TRUE(probe->entered.tryAcquire(1, 10000));
    EXPECT_TRUE(thread->isDrawing());
    thread->startFrame(second);
    EXPECT_EQ(thread->pendingJob(), first);
    first.reset(); // the capture object lets go of it mid-frame
    EXPECT_FALSE(destroyed);
    probe->gate.release();
    ASSERT_TRUE(thread->waitIdle(10000));
    EXPECT_EQ(second->callCount(), 0);
    EXPECT_EQ(thread->pendingJob(), nullptr);
    QCoreApplication::processEvents(); // disposal runs on the main thread
    EXPECT_TRUE(destroyed);
}

// Capture has ended: the darkening asked for meanwhile waits for the frame
// under way instead of being dropped like a frame, and comes after it. Held
// frames (a keyboard switch) are dropped, darkening is not.
TEST_F(DrawThreadTest, DarkeningFollowsTheFrameUnderWay)
{
    analysis = snapshot(0.5f, {1});
    auto effect = std::make_shared<ProbeEffect>();
    effect->device = keyboard.get();
    effect->holdFrames = true;
    UploadLog uploads(effect.get());

    thread->startFrame(effect);
    ASSERT_TRUE(effect->entered.tryAcquire(1, 10000));
    thread->darken(effect);
    effect->gate.release();
    ASSERT_TRUE(thread->waitIdle(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(effect->callCount(), 1);
    EXPECT_EQ(uploads.frames(), QList<QByteArray>{QByteArray(kFrameSize, '\0')});

    effect->holdFrames = false;
    thread->holdFrames(true);
    thread->startFrame(effect);
    thread->darken(effect);
    ASSERT_TRUE(thread->waitIdle(10000));
    thread->holdFrames(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(effect->callCount(), 1) << "a held frame was drawn";
    EXPECT_EQ(uploads.count(), 2);
}

// The capture thread may draw a frame itself: the frame a start would draw,
// on the calling thread, with isBusy() true until it ends. Held frames and
// wireless keyboards (many reports and pauses a frame) are left to
// startFrame, with nothing drawn.
TEST_F(DrawThreadTest, FrameDrawnHereIsTheFrameAStartWouldDraw)
{
    struct Case {
        const char *name;
        bool wireless;
        bool held;
        bool drawn;
    };
    for (const Case &c : {Case{"cable", false, false, true}, Case{"wireless", true, false, false},
                          Case{"held", false, true, false}}) {
        keyboard = c.wireless ? makeWirelessRecord() : makeCableRecord();
        analysis = snapshot(0.5f, {1, 2, 3});
        auto effect = std::make_shared<ProbeEffect>();
        thread->holdFrames(c.held);
        EXPECT_EQ(thread->drawHere(effect), c.drawn) << c.name;
        thread->holdFrames(false);
        EXPECT_FALSE(thread->isBusy()) << c.name;
        ASSERT_EQ(effect->callCount(), c.drawn ? 1 : 0) << c.name;
        if (c.drawn) {
            EXPECT_EQ(effect->drewOn, std::this_thread::get_id()) << c.name;
            EXPECT_FLOAT_EQ(effect->lastIndb, 5.0f) << c.name;
            EXPECT_EQ(effect->lastHid, keyboard.get()) << c.name;
        }
    }

    auto effect = std::make_shared<ProbeEffect>();
    effect->holdFrames = true;
    std::thread capture([&] { EXPECT_TRUE(thread->drawHere(effect)); });
    ASSERT_TRUE(effect->entered.tryAcquire(1, 10000));
    EXPECT_TRUE(thread->isBusy());
    EXPECT_FALSE(thread->waitIdle(0));
    EXPECT_FALSE(thread->drawHere(effect)) << "two frames at once";
    effect->gate.release();
    EXPECT_TRUE(thread->waitIdle(10000));
    capture.join();
    EXPECT_EQ(effect->callCount(), 1);
}

// A darkening asked for while the capture thread draws a frame itself waits
// for the end of that frame, and the draw thread stays busy until the
// darkening is done as well.
TEST_F(DrawThreadTest, DarkeningAskedForDuringAFrameDrawnHereComesAfterIt)
{
    analysis = snapshot(0.5f, {1});
    auto effect = std::make_shared<ProbeEffect>();
    effect->device = keyboard.get();
    effect->holdFrames = true;
    effect->holdClears = true;

    std::thread capture([&] { EXPECT_TRUE(thread->drawHere(effect)); });
    ASSERT_TRUE(effect->entered.tryAcquire(1, 10000));
    thread->darken(effect);
    QThread::msleep(50); // time enough for the draw thread to take the darkening
    EXPECT_EQ(effect->clearCount(), 0) << "darkened during the frame";
    effect->gate.release();
    capture.join();
    ASSERT_TRUE(effect->clearEntered.tryAcquire(1, 10000));
    EXPECT_TRUE(thread->isBusy()) << "idle while the darkening runs";
    effect->clearGate.release();
    ASSERT_TRUE(thread->waitIdle(10000));
    EXPECT_EQ(effect->clearCount(), 1);
}

} // namespace
