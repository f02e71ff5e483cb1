// The capture object's state machine and draw trigger, over a fake backend.
#include "audio/FakeLoopback.h"

#include "audio/PictureEngine.h"
#include "base/Settings.h"
#include "effects/Effect.h"
#include "lighting/MusicCapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

namespace {

std::vector<uint8_t> tonePacket(int seed)
{
    std::vector<float> samples(960);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(0.3f * float(i) + float(seed));
    std::vector<uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The level the capture object's analysis finds in one packet: the block it
// reads is the packet's newest eighth (stereo float: frames = bytes / 8).
float levelOfNewest(const std::vector<uint8_t> &packet, const StreamFormat &format)
{
    const uint32_t frames = uint32_t(packet.size() / format.blockAlign);
    PacketAnalysis alone;
    alone.processPacket(packet.data() + newestBlockOffset(frames, format.blockAlign), frames,
                        format);
    return alone.snapshot().signalLevel;
}

template <typename Pred> bool waitFor(Pred pred, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

class CaptureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid());
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        shared = std::make_shared<FakeLoopback::Shared>();
    }

    // framesTakeTime: every draw starts a frame that lasts until endFrame(),
    // and the capture object may wait for its end, as with the program's
    // draw thread.
    // waitForStream: return once the stream has opened (on the capture
    // object's own thread), as the program's sound server lets it at once.
    std::unique_ptr<MusicCapture> makeClient(bool framesTakeTime = false, bool waitForStream = true)
    {
        CaptureHooks hooks;
        if (framesTakeTime) {
            hooks.waitDrawIdle = [this](int ms) {
                std::unique_lock<std::mutex> lock(drawMutex);
                return frameEnded.wait_for(lock, std::chrono::milliseconds(ms),
                                           [this] { return !drawBusy; });
            };
        }
        hooks.createEffect = [this](quint16 type) -> std::shared_ptr<Effect> {
            if (type == 180 || type == 999)
                return nullptr;
            auto effect = std::make_shared<Effect>();
            created.push_back(effect);
            return effect;
        };
        hooks.drawThreadBusy = [this] { return drawBusy.load(); };
        hooks.draw = [this, framesTakeTime](std::shared_ptr<Effect> effect) {
            std::lock_guard<std::mutex> lock(drawMutex);
            drawnWith = effect.get();
            drawThreads.insert(std::this_thread::get_id());
            if (engine)
                drewBlack = pictureBlack();
            ++draws;
            if (framesTakeTime)
                drawBusy = true;
        };
        hooks.drawHere = drawHere;
        hooks.engine = countingEngine ? countingEngine : engine.get();
        hooks.darken = [this](std::shared_ptr<Effect> effect) {
            std::lock_guard<std::mutex> lock(drawMutex);
            darkenedWith = effect.get();
            ++darkenings;
        };
        auto client = std::make_unique<MusicCapture>(std::make_unique<FakeLoopback>(shared), hooks);
        if (waitForStream)
            EXPECT_TRUE(client->waitSettled(15000));
        return client;
    }

    // Selects an effect and waits until capture has followed.
    static void select(MusicCapture &client, int type)
    {
        client.setEffect(type);
        ASSERT_TRUE(client.waitSettled(15000));
    }

    void queuePacket(int seed)
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->packets.push_back(tonePacket(seed));
        shared->packetQueued.notify_all();
    }

    // Draw calls made while packets of fresh audio arrive.
    int drawsDuringPackets(int count)
    {
        const int before = draws;
        for (int i = 0; i < count; ++i) {
            queuePacket(seed++);
            QThread::msleep(15);
        }
        return draws - before;
    }

    QString logText() const
    {
        QFile log(dataDir() + "/Log.txt");
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll());
    }

    void endFrame()
    {
        {
            std::lock_guard<std::mutex> lock(drawMutex);
            drawBusy = false;
        }
        frameEnded.notify_all();
    }

    bool pictureBlack() const
    {
        bool black = true;
        engine->withShownGrid([&](const PictureEngine::Grid &grid) {
            black = std::all_of(grid.begin(), grid.end(), [](uint32_t w) { return w == 0; });
        });
        return black;
    }

    QTemporaryDir dataHome;
    std::shared_ptr<FakeLoopback::Shared> shared;
    std::unique_ptr<PictureEngine> engine;  // none unless a test makes one
    PacketEngine *countingEngine = nullptr; // in place of `engine` when set
    bool drewBlack = false;                 // under drawMutex: the picture of the last draw
    std::vector<std::weak_ptr<Effect>> created;
    std::atomic<bool> drawBusy{false};
    std::atomic<int> draws{0};
    std::mutex drawMutex;
    std::condition_variable frameEnded;
    Effect *drawnWith = nullptr;
    Effect *darkenedWith = nullptr;
    std::atomic<int> darkenings{0};
    std::set<std::thread::id> drawThreads;
    int seed = 0;
    // Unset: every frame goes through hooks.draw.
    std::function<bool(std::shared_ptr<Effect>)> drawHere;
};

TEST_F(CaptureTest, SelectingAnEffectStartsCaptureAndFreshPacketsTriggerDraws)
{
    auto client = makeClient();
    ASSERT_TRUE(client->hasAudioClient());
    EXPECT_TRUE(client->setEffect(170));
    ASSERT_TRUE(client->waitSettled(15000));
    EXPECT_EQ(client->captureState(), MusicCapture::Running);
    EXPECT_EQ(client->effectType(), 170);

    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(3) > 0; }));
    EXPECT_GT(client->snapshot().signalLevel, 0.0f);
    EXPECT_EQ(client->snapshot().bandCount, 16);
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        EXPECT_EQ(drawnWith, client->currentEffect().get());
    }

    auto settings = openDataSettings();
    EXPECT_EQ(settings->value("AudioParam/DefaultAudio").toInt(), 170);
}

// A sound server that takes the connection and never answers (stopped at
// start) holds up neither construction, which runs on the main thread before
// the page's port opens, nor anything but capture; the stream opens once the
// server answers.
TEST_F(CaptureTest, ConstructionDoesNotWaitForASoundServerThatDoesNotAnswer)
{
    shared->probeStalled = true;
    auto client = makeClient(false, false);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->inProbe;
    }));
    EXPECT_FALSE(client->hasAudioClient());
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->probeStalled = false;
    }
    shared->packetQueued.notify_all();
    ASSERT_TRUE(client->waitSettled(15000));
    EXPECT_TRUE(client->hasAudioClient());
    select(*client, 170);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
}

TEST_F(CaptureTest, NoDrawWhenMutedRepeatedOrDrawThreadBusy)
{
    auto client = makeClient();
    select(*client, 170);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));

    shared->muted = true;
    drawsDuringPackets(2); // the muted state is read on the next pass
    const float before = client->snapshot().signalLevel;
    EXPECT_EQ(drawsDuringPackets(5), 0);
    EXPECT_TRUE(client->muted());
    EXPECT_NE(client->snapshot().signalLevel, before) << "muted packets are still analysed";

    shared->muted = false;
    drawBusy = true;
    EXPECT_EQ(drawsDuringPackets(5), 0);
    drawBusy = false;

    // Silence repeats the same bytes: no draw after the first silent packet.
    for (int i = 0; i < 3; ++i) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->packets.push_back(std::vector<uint8_t>(3840, 0));
        shared->packets.push_back(std::vector<uint8_t>(3840, 0));
    }
    shared->packetQueued.notify_all();
    ASSERT_TRUE(waitFor([&] { return client->unchangedBlock(); }));
    const int settled = draws;
    QThread::msleep(50);
    EXPECT_EQ(draws, settled);
}

// Muting the output is silence to the listener: the keys the effect lit are
// darkened once when the mute is seen, stay dark while it lasts, and light
// again with the sound.
TEST_F(CaptureTest, MutingDarkensTheKeysOnceAndUnmutingLightsThemAgain)
{
    auto client = makeClient();
    select(*client, 170);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
    EXPECT_EQ(darkenings, 0);

    shared->muted = true;
    ASSERT_TRUE(waitFor([&] {
        drawsDuringPackets(1);
        return darkenings > 0;
    }));
    drawsDuringPackets(5);
    EXPECT_EQ(darkenings, 1);
    {
        std::lock_guard<std::mutex> lock(drawMutex);
        EXPECT_EQ(darkenedWith, client->currentEffect().get());
    }

    shared->muted = false;
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
    shared->muted = true;
    ASSERT_TRUE(waitFor([&] {
        drawsDuringPackets(1);
        return darkenings > 1;
    }));
    EXPECT_EQ(darkenings, 2);
}

TEST_F(CaptureTest, FirstSilentPacketIsDrawnEvenWhenTheDrawThreadWasBusy)
{
    auto client = makeClient();
    select(*client, 170);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));

    // Silence starts while a frame is still going out; by the time the draw
    // thread is free the packets repeat. The keyboard must still be darkened.
    drawBusy = true;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        for (int i = 0; i < 4; ++i)
            shared->packets.push_back(std::vector<uint8_t>(3840, 0));
    }
    shared->packetQueued.notify_all();
    ASSERT_TRUE(waitFor([&] { return client->unchangedBlock(); }));
    QThread::msleep(30);
    const int before = draws;
    drawBusy = false;
    ASSERT_TRUE(waitFor([&] { return draws > before; }, 500));
    EXPECT_EQ(client->snapshot().signalLevel, 0.0f);
    const int settled = draws;
    QThread::msleep(50);
    EXPECT_EQ(draws, settled) << "one frame for the silence, not a frame per pass";
}

// A sound that starts late in a packet is seen in that packet, not a packet
// later: the analysis reads the packet's newest samples.
TEST_F(CaptureTest, SoundAtAPacketsEndIsSeenInThatPacket)
{
    auto client = makeClient();
    select(*client, 170);
    std::vector<uint8_t> late(3840, 0);
    const std::vector<uint8_t> tone = tonePacket(seed++);
    std::copy(tone.end() - 480, tone.end(), late.end() - 480);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->packets.push_back(late);
        shared->packetQueued.notify_all();
    }
    ASSERT_TRUE(waitFor([&] { return client->snapshot().signalLevel > 0.0f; }))
        << "the sound at the packet's end was not seen";
    EXPECT_EQ(client->snapshot().signalLevel, levelOfNewest(late, shared->format));
}

TEST_F(CaptureTest, PacketsOfAFrameAreAllAnalysedAndTheNextFrameStartsAsItEnds)
{
    auto client = makeClient(true);
    client->setEffect(170);
    queuePacket(seed++);
    ASSERT_TRUE(waitFor([&] { return draws == 1; }));

    // A frame is under way: the packets that come meanwhile are analysed in
    // order, the last one giving the outputs, and start no frame.
    std::vector<uint8_t> last;
    for (int i = 0; i < 3; ++i) {
        last = tonePacket(seed++);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->packets.push_back(last);
        shared->packetQueued.notify_all();
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->packets.empty();
    }));
    const float expected = levelOfNewest(last, shared->format);
    ASSERT_TRUE(waitFor([&] { return client->snapshot().signalLevel == expected; }));
    EXPECT_EQ(draws, 1);

    // The frame ends: the next one starts without waiting for another packet.
    endFrame();
    ASSERT_TRUE(waitFor([&] { return draws == 2; }, 2000));
    client->setEffect(180);
}

TEST_F(CaptureTest, TypeWithoutEffectStopsCaptureAndDarkensTheKeys)
{
    for (int type : {180, 999}) {
        SCOPED_TRACE(type);
        auto client = makeClient();
        select(*client, 170);
        ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
        std::weak_ptr<Effect> first = client->currentEffect();
        const int darkeningsBefore = darkenings;
        EXPECT_TRUE(client->setEffect(type));
        EXPECT_EQ(client->currentEffect(), nullptr);
        ASSERT_TRUE(client->waitSettled(15000));
        EXPECT_EQ(client->captureState(), MusicCapture::Stopped);
        EXPECT_EQ(darkenings, darkeningsBefore + 1);
        {
            std::lock_guard<std::mutex> lock(drawMutex);
            EXPECT_EQ(darkenedWith, drawnWith) << "the effect that drew last darkens";
        }
        EXPECT_TRUE(first.expired()) << "a replaced effect no frame uses is released";

        // Nothing was running: no second darkening.
        select(*client, 180);
        EXPECT_EQ(darkenings, darkeningsBefore + 1);
        bool wasRunning = false;
        client->stopCapture(&wasRunning);
        EXPECT_FALSE(wasRunning) << "stopping a stopped capture leaves the flag alone";
    }
}

// The main thread must never wait for the capture thread: a reader stuck in
// the audio system's library once froze the whole program this way.
TEST_F(CaptureTest, StoppingDoesNotWaitForAStuckCaptureThread)
{
    auto client = makeClient();
    select(*client, 170);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stalled = true;
    }
    queuePacket(1);
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        ASSERT_TRUE(shared->packetQueued.wait_for(lock, std::chrono::seconds(10),
                                                  [&] { return shared->inStall; }));
    }
    // Freed only long after a stop that waited would have given up.
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        QThread::msleep(MusicCapture::kStopWaitMs + 3000);
        std::lock_guard<std::mutex> lock(shared->mutex);
        released = true;
        shared->stalled = false;
        shared->packetQueued.notify_all();
    });
    EXPECT_TRUE(client->setEffect(180));
    EXPECT_FALSE(released) << "setEffect waited for the capture thread";
    // A device change is handled on another thread and may wait there.
    std::thread notifier([&] { client->onDefaultDeviceChanged(); });
    EXPECT_TRUE(client->setEffect(170));
    EXPECT_TRUE(client->setEffect(180));
    EXPECT_FALSE(released) << "setEffect waited behind a device change";
    watchdog.join();
    notifier.join();
    ASSERT_TRUE(client->waitSettled(15000));
    EXPECT_TRUE(logText().contains("Capture thread does not stop")) << logText().toStdString();
    // Once it has ended, capture starts again.
    select(*client, 170);
    EXPECT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
}

TEST_F(CaptureTest, NewEffectKeepsTheSameCaptureThread)
{
    auto client = makeClient();
    select(*client, 170);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
    std::weak_ptr<Effect> first = client->currentEffect();

    QElapsedTimer timer;
    timer.start();
    select(*client, 171);
    EXPECT_LT(timer.elapsed(), 400) << "no stop wait for a switch between effects";
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
    std::lock_guard<std::mutex> lock(drawMutex);
    EXPECT_EQ(drawnWith, client->currentEffect().get());
    EXPECT_EQ(drawThreads.size(), 1u);
    EXPECT_TRUE(first.expired());
}

TEST_F(CaptureTest, DeviceMissingAtStartIsLoggedOnceAndUsedOnceItAppears)
{
    shared->probeOk = false;
    shared->failStep = LoopbackStep::DefaultEndpoint;
    shared->failCode = 0x490;
    auto client = makeClient();
    EXPECT_FALSE(client->hasAudioClient());
    EXPECT_EQ(shared->opens, 0);
    EXPECT_FALSE(MusicCapture::audioAvailable());
    EXPECT_EQ(logText().count("Fail"), 1) << logText().toStdString();
    ASSERT_TRUE(shared->handler) << "the backend keeps watching for a device";

    select(*client, 170);
    EXPECT_NE(client->currentEffect(), nullptr);
    EXPECT_TRUE(waitFor([&] { return client->captureState() == MusicCapture::Stopped; }));
    EXPECT_FALSE(client->setDb("30"));
    EXPECT_TRUE(client->setColour("#ff8000"));

    // The device appears: the stream opens and the selected effect captures.
    shared->failStep.clear();
    EXPECT_EQ(shared->handler(), 0);
    EXPECT_TRUE(client->hasAudioClient());
    EXPECT_EQ(client->captureState(), MusicCapture::Running);
    EXPECT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
}

TEST_F(CaptureTest, FailingStepsAreLoggedWithTheirCode)
{
    struct Case {
        const char *step;
        uint32_t code;
        const char *line;
    };
    const Case cases[] = {
        {LoopbackStep::CreateEnumerator, 0x80040154, "CoCreateInstance  Fail 80040154"},
        {LoopbackStep::DefaultEndpoint, 0x80070490, "GetDefaultAudioEndpoint Fail 80070490"},
        {LoopbackStep::Initialize, 0x88890008, "pAudioClient->Initialize Fail 88890008"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        shared->failStep = c.step;
        shared->failCode = c.code;
        auto client = makeClient();
        EXPECT_TRUE(logText().contains(c.line)) << logText().toStdString();
        select(*client, 170);
        EXPECT_TRUE(waitFor([&] { return client->captureState() == MusicCapture::Stopped; }));
        select(*client, 180);
    }
}

TEST_F(CaptureTest, DefaultDeviceChangeReopensAndResumesWhileAnEffectIsSelected)
{
    auto client = makeClient();
    ASSERT_TRUE(shared->handler);
    const int opens = shared->opens;

    // Stopped: the stream is reopened, no thread is started.
    EXPECT_EQ(client->onDefaultDeviceChanged(), 0);
    EXPECT_EQ(shared->opens, opens + 1);
    EXPECT_EQ(client->captureState(), MusicCapture::Stopped);
    // A second notification within 500 ms does nothing.
    EXPECT_EQ(client->onDefaultDeviceChanged(), 1);
    EXPECT_EQ(shared->opens, opens + 1);

    // Running: stopped, reopened and resumed.
    select(*client, 170);
    QThread::msleep(550);
    EXPECT_EQ(client->onDefaultDeviceChanged(), 0);
    EXPECT_EQ(shared->opens, opens + 2);
    EXPECT_EQ(client->captureState(), MusicCapture::Running);
    EXPECT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
    // The time the stop took does not count towards the 500 ms.
    QThread::msleep(200);
    EXPECT_EQ(client->onDefaultDeviceChanged(), 1);

    // No default device any more: logged, the stream stays closed and the
    // keys the music lit are darkened.
    QThread::msleep(1200);
    shared->failStep = LoopbackStep::DefaultEndpoint;
    shared->failCode = 0x490;
    const int darkeningsBefore = darkenings;
    EXPECT_EQ(client->onDefaultDeviceChanged(), 0);
    EXPECT_FALSE(client->hasAudioClient());
    EXPECT_TRUE(logText().contains("GetDefaultAudioEndpoint Fail 490"));
    EXPECT_EQ(darkenings, darkeningsBefore + 1);

    // A thread that found no stream has ended; the device's return starts
    // capture again for the selected effect.
    QThread::msleep(600);
    shared->failStep.clear();
    EXPECT_EQ(client->onDefaultDeviceChanged(), 0);
    EXPECT_EQ(client->captureState(), MusicCapture::Running);
    EXPECT_TRUE(waitFor([&] { return drawsDuringPackets(2) > 0; }));
}

TEST_F(CaptureTest, ColourTextAndEngineSettings)
{
    struct Case {
        const char *text;
        bool mixed;
        QColor colour;
    };
    const Case cases[] = {
        {"#ff8000", false, QColor(255, 128, 0)},
        {"MCOLOR", true, QColor()},
        {"#", false, QColor(0, 0, 0)},
        {"#zz10", false, QColor(0, 16, 0)},
        {"##12#3456", false, QColor(0x12, 0x34, 0x56)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const ColourChoice choice = parseColourText(c.text);
        EXPECT_EQ(choice.mixed, c.mixed);
        if (!c.mixed)
            EXPECT_EQ(choice.colour, c.colour);
    }

    auto client = makeClient();
    EXPECT_FALSE(client->setColour("#ff8000")) << "no effect selected";
    select(*client, 170);
    EXPECT_TRUE(client->setColour("#ff8000"));
    // Without a display engine linked in, the engine settings are refused.
    EXPECT_FALSE(client->setDb("30"));
    EXPECT_EQ(client->speed(), 40);
}

TEST_F(CaptureTest, SpectrumTypeRunsTheEngineAndItsPictureFadesOutInSilence)
{
    engine = std::make_unique<PictureEngine>();
    auto client = makeClient();
    client->setEffect(MusicCapture::kEngineEffect);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(3) > 0 && !pictureBlack(); }));
    // The engine hands its packets on: the analysis stays current.
    EXPECT_EQ(client->snapshot().bandCount, 16);
    EXPECT_GT(client->snapshot().signalLevel, 0.0f);

    // Digital silence: every packet after the first repeats it, yet the
    // fading picture is drawn until it is black, and then no more.
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        for (int i = 0; i < 4; ++i)
            shared->packets.push_back(std::vector<uint8_t>(3840, 0));
    }
    shared->packetQueued.notify_all();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(drawMutex);
        return drewBlack;
    }));
    EXPECT_TRUE(client->unchangedBlock());
    QThread::msleep(50);
    const int settled = draws;
    QThread::msleep(100);
    EXPECT_EQ(draws, settled);
}

// Nothing plays: once the keys show the silence (the fading spectrum picture
// too) the stream is paused and nothing is read; it resumes as soon as
// something plays again.
TEST_F(CaptureTest, SilenceWithNothingPlayingPausesTheStreamUntilSomethingPlays)
{
    for (int type : {170, int(MusicCapture::kEngineEffect)}) {
        SCOPED_TRACE(type);
        shared = std::make_shared<FakeLoopback::Shared>();
        engine = type == MusicCapture::kEngineEffect ? std::make_unique<PictureEngine>() : nullptr;
        auto client = makeClient();
        select(*client, type);
        ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(3) > 0; }));
        EXPECT_TRUE(shared->reading);

        // Music goes on between two streams: nothing pauses.
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            for (int i = 0; i < 4; ++i)
                shared->packets.push_back(std::vector<uint8_t>(3840, 0));
        }
        shared->packetQueued.notify_all();
        QThread::msleep(100);
        EXPECT_EQ(shared->pauses, 0);

        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->playing = false;
            for (int i = 0; i < 2; ++i)
                shared->packets.push_back(std::vector<uint8_t>(3840, 0));
        }
        shared->packetQueued.notify_all();
        ASSERT_TRUE(waitFor([&] { return !shared->reading; }));
        EXPECT_EQ(shared->pauses, 1);
        if (engine) {
            std::lock_guard<std::mutex> lock(drawMutex);
            EXPECT_TRUE(drewBlack) << "paused before the picture had faded out";
        }
        const int resting = draws;
        EXPECT_EQ(drawsDuringPackets(3), 0);
        EXPECT_EQ(draws, resting);

        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->playing = true;
        }
        shared->packetQueued.notify_all();
        ASSERT_TRUE(waitFor([&] { return shared->reading.load(); }));
        EXPECT_EQ(shared->resumes, 2); // at the start and now
        EXPECT_TRUE(waitFor([&] { return drawsDuringPackets(3) > 0; }));

        // Stopping while paused leaves the stream paused.
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->playing = false;
            shared->packets.push_back(std::vector<uint8_t>(3840, 0));
            shared->packets.push_back(std::vector<uint8_t>(3840, 0));
        }
        shared->packetQueued.notify_all();
        ASSERT_TRUE(waitFor([&] { return !shared->reading; }));
        select(*client, 180);
        EXPECT_EQ(client->captureState(), MusicCapture::Stopped);
        EXPECT_FALSE(shared->reading);
    }
}

// A stream that cannot be paused is the backend's to reopen: one log line, and
// the packets are read on meanwhile.
TEST_F(CaptureTest, AStreamThatCannotPauseIsLoggedOnceAndReadOn)
{
    shared->pauseFails = true;
    auto client = makeClient();
    select(*client, 170);
    ASSERT_TRUE(waitFor([&] { return drawsDuringPackets(3) > 0; }));
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->playing = false;
        for (int i = 0; i < 3; ++i)
            shared->packets.push_back(std::vector<uint8_t>(3840, 0));
    }
    shared->packetQueued.notify_all();
    ASSERT_TRUE(waitFor([&] { return logText().contains("pa_stream_cork Fail 10"); }));
    EXPECT_GT(drawsDuringPackets(3), 0);
    queuePacket(0);
    queuePacket(0);
    QThread::msleep(100);
    EXPECT_EQ(logText().count("pa_stream_cork Fail"), 1) << logText().toStdString();
}

// The real engine, with its ticks and the packets they drained counted.
class CountingEngine : public PacketEngine
{
public:
    explicit CountingEngine(PictureEngine &inner) : inner_(inner) {}
    void reset() override { inner_.reset(); }
    void setSource(LoopbackBackend *source) override { inner_.setSource(source); }
    bool tick(const PacketSink &analyse) override
    {
        ++ticks;
        return inner_.tick([&](const uint8_t *data, uint32_t frames) {
            ++packets;
            analyse(data, frames);
        });
    }
    void setGain(int gain) override { inner_.setGain(gain); }
    void setColourScheme(int scheme) override { inner_.setColourScheme(scheme); }

    std::atomic<int> ticks{0};
    std::atomic<int> packets{0};

private:
    PictureEngine &inner_;
};

// While a frame is drawn the capture thread sleeps; the packets that came
// meanwhile then get a tick each, so the picture keeps the pace of the audio.
TEST_F(CaptureTest, SpectrumTicksOncePerPacketThatCameWhileAFrameWasDrawn)
{
    engine = std::make_unique<PictureEngine>();
    CountingEngine counting(*engine);
    countingEngine = &counting;
    auto client = makeClient(true);
    select(*client, MusicCapture::kEngineEffect);
    queuePacket(seed++);
    ASSERT_TRUE(waitFor([&] { return drawBusy.load(); }));
    const int ticks = counting.ticks;
    const int packets = counting.packets;

    for (int i = 0; i < 4; ++i)
        queuePacket(seed++);
    QThread::msleep(15); // well inside the longest wait for a frame
    EXPECT_EQ(counting.ticks, ticks) << "ticked while the frame was drawn";
    endFrame();
    ASSERT_TRUE(waitFor([&] { return counting.packets == packets + 4; }));
    ASSERT_TRUE(waitFor([&] { return drawBusy.load(); })); // the next frame
    QThread::msleep(30);
    EXPECT_EQ(counting.ticks, ticks + 4);
}

// A frame the capture thread draws itself holds it for the report pause. The
// packets that came meanwhile are all taken in before the next frame, which
// shows the newest of them, and the spectrum effect gets a tick for each.
TEST_F(CaptureTest, PacketsOfAFrameDrawnHereAreAllTakenInBeforeTheNext)
{
    const auto packet = [](int seed, float amplitude) {
        std::vector<uint8_t> bytes = tonePacket(seed);
        auto *samples = reinterpret_cast<float *>(bytes.data());
        for (size_t i = 0; i < bytes.size() / 4; ++i)
            samples[i] *= amplitude;
        return bytes;
    };
    for (const quint16 type : {quint16(170), MusicCapture::kEngineEffect}) {
        SCOPED_TRACE(type);
        engine = std::make_unique<PictureEngine>();
        CountingEngine counting(*engine);
        countingEngine = &counting;
        std::mutex lock;
        std::vector<float> levelsDrawn; // under lock
        std::vector<int> ticksDrawn;    // under lock
        MusicCapture *capture = nullptr;
        drawHere = [&](std::shared_ptr<Effect>) {
            std::lock_guard<std::mutex> locker(lock);
            levelsDrawn.push_back(capture->snapshot().signalLevel);
            ticksDrawn.push_back(counting.ticks);
            if (levelsDrawn.size() == 2) {
                // Packets arrive during the pause of the second frame.
                std::lock_guard<std::mutex> queue(shared->mutex);
                for (int i = 1; i <= 4; ++i)
                    shared->packets.push_back(packet(seed++, 0.2f * float(i)));
                shared->packetQueued.notify_all();
            }
            return true;
        };
        auto client = makeClient();
        capture = client.get();
        select(*client, type);
        queuePacket(seed++);
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> locker(lock);
            return levelsDrawn.size() >= 3;
        }));
        client->setEffect(180);
        ASSERT_TRUE(client->waitSettled(15000));
        EXPECT_EQ(draws, 0) << "the draw thread was asked";
        if (type == MusicCapture::kEngineEffect) {
            EXPECT_EQ(ticksDrawn[2], ticksDrawn[1] + 4);
        } else {
            EXPECT_EQ(levelsDrawn[2], levelOfNewest(packet(seed - 1, 0.8f), shared->format));
        }
        client.reset();
        countingEngine = nullptr;
    }
}

TEST_F(CaptureTest, EngineSettingsAreKeptAndComeBackAtTheNextStart)
{
    engine = std::make_unique<PictureEngine>();
    {
        auto client = makeClient();
        EXPECT_FALSE(client->setDb("700")) << "no effect selected";
        client->setEffect(MusicCapture::kEngineEffect);
        struct Case {
            const char *text;
            int gain;
        };
        for (const Case &c :
             {Case{"700", 700}, Case{"-20", 0}, Case{"junk", 0}, Case{"650", 650}}) {
            EXPECT_TRUE(client->setDb(c.text));
            EXPECT_EQ(engine->gain(), c.gain) << c.text;
            EXPECT_EQ(openDataSettings()->value("AudioParam/DB").toInt(), c.gain) << c.text;
        }
        EXPECT_TRUE(client->setColourScheme("25"));
        EXPECT_EQ(engine->colourScheme(), 25);
        EXPECT_EQ(openDataSettings()->value("AudioParam/Colortyp").toInt(), 25);
    }
    // A palette number without a palette is not brought back.
    engine = std::make_unique<PictureEngine>();
    {
        auto client = makeClient();
        EXPECT_EQ(engine->gain(), 650);
        EXPECT_EQ(engine->colourScheme(), 5);
        client->setEffect(MusicCapture::kEngineEffect);
        EXPECT_TRUE(client->setColourScheme("12"));
    }
    engine = std::make_unique<PictureEngine>();
    auto client = makeClient();
    EXPECT_EQ(engine->colourScheme(), 12);
}

} // namespace
