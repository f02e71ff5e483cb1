// Loopback capture through a private PulseAudio daemon with null sinks: a
// tone played to the default sink is captured from its monitor (the default
// source is a silent null source, so recording it instead would fail), mute
// stops the drawing, the stream rests while nothing plays, a new default sink
// and a restarted server are followed.
#include "audio/LoopbackBackend.h"
#include "base/Settings.h"
#include "effects/Effect.h"
#include "lighting/MusicCapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>

namespace {

const QString kFixture = QStringLiteral(KYREX_SOURCE_DIR "/tests/e2e/pulse.py");

bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

template <typename Pred> bool waitFor(Pred pred, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

class PulseCapture : public testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty())
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_TRUE(runtime.isValid() && dataHome.isValid());
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("PULSE_SERVER", ("unix:" + runtime.path() + "/native").toUtf8());
        startDaemon();
        tone = runtime.path() + "/tone.wav";
        // Not a whole number of periods per 10 ms: equal packets count as unchanged.
        ASSERT_TRUE(run("/usr/bin/python3", {kFixture, "tone", tone, "1237", "4", "48000"}));
    }

    void TearDown() override
    {
        for (QProcess *player : players) {
            player->kill();
            player->waitForFinished();
            delete player;
        }
        client.reset();
        run("/usr/bin/python3", {kFixture, "stop", runtime.path()});
    }

    void startDaemon()
    {
        ASSERT_TRUE(run("/usr/bin/python3", {kFixture, "start", runtime.path()}));
    }

    void pactl(const QStringList &args)
    {
        ASSERT_TRUE(run("pactl", args)) << args.join(' ').toStdString();
    }

    void play(const QString &sink)
    {
        auto *player = new QProcess;
        player->start("paplay", {"-d", sink, tone});
        players.push_back(player);
    }

    void stopPlaying()
    {
        for (QProcess *player : players) {
            player->kill();
            player->waitForFinished();
            delete player;
        }
        players.clear();
    }

    void makeClient()
    {
        CaptureHooks hooks;
        hooks.createEffect = [](quint16 type) -> std::shared_ptr<Effect> {
            return type == 180 ? nullptr : std::make_shared<Effect>();
        };
        hooks.drawThreadBusy = [] { return false; };
        hooks.draw = [this](std::shared_ptr<Effect>) { ++draws; };
        client = std::make_unique<MusicCapture>(createPlatformLoopbackBackend(), hooks);
        // The stream opens on the capture object's own thread.
        ASSERT_TRUE(client->waitSettled(15000));
    }

    // True when drawing goes on (fresh audible packets) over the given time.
    bool drawing(int ms = 300)
    {
        const int before = draws;
        QThread::msleep(ms);
        return draws - before > ms / 30;
    }

    // The latency the default sink's monitor runs at, in µs, as the server
    // says ("configured"): the shortest any of its record streams asks for.
    int monitorLatencyUs()
    {
        QString out;
        if (!run("pactl", {"list", "sources"}, &out))
            return -1;
        const int at = out.indexOf("kyrex_a.monitor");
        const QRegularExpression configured("configured (\\d+) usec");
        const QRegularExpressionMatch m = configured.match(out, std::max(at, 0));
        return at >= 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    QString logText() const
    {
        QFile log(dataDir() + "/Log.txt");
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll());
    }

    QTemporaryDir runtime;
    QTemporaryDir dataHome;
    QString tone;
    std::vector<QProcess *> players;
    std::unique_ptr<MusicCapture> client;
    std::atomic<int> draws{0};
};

// Frequency of the strongest bin of the left channel of one packet.
double dominantFrequency(const float *interleaved, uint32_t frames, int channels, double rate)
{
    double best = 0, bestFreq = 0;
    for (uint32_t k = 1; k < frames / 2; ++k) {
        std::complex<double> sum = 0;
        for (uint32_t j = 0; j < frames; ++j)
            sum += double(interleaved[j * channels]) *
                   std::polar(1.0, -2 * M_PI * double(j * k) / double(frames));
        if (std::abs(sum) > best) {
            best = std::abs(sum);
            bestFreq = k * rate / frames;
        }
    }
    return bestFreq;
}

TEST_F(PulseCapture, RecordsTheDefaultSinksMonitorInTenMillisecondPackets)
{
    auto backend = createPlatformLoopbackBackend();
    ASSERT_TRUE(backend->probe());
    ASSERT_TRUE(backend->initDeviceEnumerator([] { return 0L; }));
    ASSERT_TRUE(backend->openCapture());
    const StreamFormat format = backend->mixFormat();
    EXPECT_EQ(format.formatTag, 3);
    EXPECT_EQ(format.bitsPerSample, 32);
    EXPECT_EQ(format.sampleRate, 48000u);
    ASSERT_EQ(format.channels, 2);
    StepFailure failure;
    ASSERT_TRUE(backend->setReading(LoopbackBackend::ReadMode::Read, failure));
    play("kyrex_a");

    double frequency = 0;
    uint32_t largest = 0;
    uint32_t smallest = UINT32_MAX;
    int packets = 0;
    QElapsedTimer timer;
    timer.start();
    // A second of packets: the server's fragments do not always end on a period.
    while ((frequency == 0 || packets < 100) && timer.elapsed() < 6000) {
        if (!backend->waitForPacket(10))
            continue;
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        ASSERT_TRUE(backend->getBuffer(data, frames));
        largest = std::max(largest, frames);
        if (frames > 0) {
            smallest = std::min(smallest, frames);
            ++packets;
        }
        const auto *samples = reinterpret_cast<const float *>(data);
        float peak = 0;
        for (uint32_t i = 0; i < frames * 2; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        if (frequency == 0 && frames == 480 && peak > 0.3f)
            frequency = dominantFrequency(samples, frames, 2, 48000);
        backend->releaseBuffer(frames);
    }
    EXPECT_NEAR(frequency, 1237, 100) << "no tone captured";
    // Whole periods even where the server's fragments split them.
    EXPECT_EQ(largest, 480u);
    EXPECT_EQ(smallest, 480u);
    backend->shutdown();
}

// At rest the server is asked for fragments of half a packet, so that music
// starting then reaches a packet sooner; the first packet after the rest
// brings the usual ones back, and the packets stay one per period meanwhile.
// A paused stream asks for fragments of its whole buffer, so the server's
// monitor is not held at ours for nobody.
TEST_F(PulseCapture, ShortFragmentsOnlyWhileRestingAndNoneHeldWhilePaused)
{
    using ReadMode = LoopbackBackend::ReadMode;
    auto backend = createPlatformLoopbackBackend();
    ASSERT_TRUE(backend->probe());
    ASSERT_TRUE(backend->initDeviceEnumerator([] { return 0L; }));
    ASSERT_TRUE(backend->openCapture());
    StepFailure failure;
    ASSERT_TRUE(backend->setReading(ReadMode::Read, failure));
    const int usual = monitorLatencyUs();
    EXPECT_GE(usual, 9000);
    ASSERT_TRUE(backend->setReading(ReadMode::Rest, failure));
    EXPECT_LE(monitorLatencyUs(), usual * 6 / 10);

    play("kyrex_a");
    ASSERT_TRUE(backend->setReading(ReadMode::Read, failure));
    // Packets over the second after the first one (the player takes a while
    // to start).
    int packets = 0;
    QElapsedTimer timer;
    timer.start();
    qint64 end = 6000;
    while (timer.elapsed() < end) {
        if (!backend->waitForPacket(10))
            continue;
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        ASSERT_TRUE(backend->getBuffer(data, frames));
        if (frames > 0 && packets++ == 0)
            end = timer.elapsed() + 1000;
        backend->releaseBuffer(frames);
    }
    // 10 ms packets: about 100 in the second, not one per short fragment.
    EXPECT_GE(packets, 50);
    EXPECT_LE(packets, 115);
    EXPECT_EQ(monitorLatencyUs(), usual);
    // A pause with music playing takes neither the short fragments nor the
    // usual ones: every other recorder of the sink would get its audio in
    // them too, and the sink would render for a stream nobody reads.
    ASSERT_TRUE(backend->setReading(ReadMode::Pause, failure));
    EXPECT_GE(monitorLatencyUs(), usual * 10);
    // Reading again brings the usual fragments back, and 10 ms packets with them.
    ASSERT_TRUE(backend->setReading(ReadMode::Read, failure));
    EXPECT_EQ(monitorLatencyUs(), usual);
    packets = 0;
    timer.restart();
    while (timer.elapsed() < 500) {
        if (!backend->waitForPacket(10))
            continue;
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        ASSERT_TRUE(backend->getBuffer(data, frames));
        packets += frames > 0;
        backend->releaseBuffer(frames);
    }
    EXPECT_GE(packets, 25);
    EXPECT_LE(packets, 60);
    backend->shutdown();
}

TEST_F(PulseCapture, ToneIsAnalysedAndDrawnUntilTheSinkIsMuted)
{
    makeClient();
    ASSERT_TRUE(client->hasAudioClient());
    client->setEffect(170);
    ASSERT_TRUE(client->waitSettled(15000));
    play("kyrex_a");
    ASSERT_TRUE(waitFor([&] { return client->snapshot().signalLevel > 0.05f; }, 6000));
    EXPECT_EQ(client->snapshot().bandCount, 16);
    EXPECT_TRUE(drawing());

    pactl({"set-sink-mute", "kyrex_a", "1"});
    ASSERT_TRUE(waitFor([&] { return client->muted(); }, 3000));
    EXPECT_FALSE(drawing());
    pactl({"set-sink-mute", "kyrex_a", "0"});
    EXPECT_TRUE(waitFor([&] { return drawing(100); }, 3000));
    client->setEffect(180);
    ASSERT_TRUE(client->waitSettled(15000));
    EXPECT_FALSE(logText().contains("Fail")) << logText().toStdString();
}

// While nothing plays to the default sink the record stream is corked, so the
// server does no work for it; a stream that starts playing uncorks it.
TEST_F(PulseCapture, RecordStreamIsCorkedWhileNothingPlays)
{
    auto corked = [this] {
        QString out;
        run("pactl", {"list", "source-outputs"}, &out);
        return out.contains("Corked: yes");
    };
    makeClient();
    client->setEffect(170);
    ASSERT_TRUE(client->waitSettled(15000));
    EXPECT_TRUE(waitFor(corked, 5000));
    EXPECT_FALSE(drawing(200));

    play("kyrex_a");
    EXPECT_TRUE(waitFor([&] { return drawing(100); }, 5000));
    EXPECT_FALSE(corked());
    // Music on another sink is not ours to wait for.
    stopPlaying();
    play("kyrex_b");
    EXPECT_TRUE(waitFor(corked, 5000));
    EXPECT_FALSE(logText().contains("Fail")) << logText().toStdString();
}

TEST_F(PulseCapture, CaptureFollowsANewDefaultSink)
{
    makeClient();
    client->setEffect(170);
    ASSERT_TRUE(client->waitSettled(15000));
    pactl({"set-default-sink", "kyrex_b"});
    // The record stream moves once the change has settled (debounce, stop
    // and reopening), and the new stream's first moments settle too: then
    // music on the former default sink is not ours.
    auto recordsFrom = [this](const QString &source) {
        QString sources, outputs;
        run("pactl", {"list", "short", "sources"}, &sources);
        run("pactl", {"list", "short", "source-outputs"}, &outputs);
        QString index;
        for (const QString &line : sources.split('\n'))
            if (line.section('\t', 1, 1) == source)
                index = line.section('\t', 0, 0);
        for (const QString &line : outputs.split('\n'))
            if (!index.isEmpty() && line.section('\t', 1, 1) == index)
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(
        [&] { return recordsFrom("kyrex_b.monitor") && !recordsFrom("kyrex_a.monitor"); }, 6000))
        << "the record stream did not move to the new default sink";
    ASSERT_TRUE(waitFor([&] { return !drawing(300); }, 6000))
        << "the new sink's silence never settled";
    play("kyrex_a");
    EXPECT_FALSE(drawing(1000)) << "still recording the former default sink";
    stopPlaying();
    play("kyrex_b");
    EXPECT_TRUE(waitFor([&] { return drawing(100); }, 6000));
    EXPECT_EQ(client->captureState(), MusicCapture::Running);
}

TEST_F(PulseCapture, SurvivesTheServerGoingAwayAndComingBack)
{
    makeClient();
    client->setEffect(170);
    ASSERT_TRUE(client->waitSettled(15000));
    ASSERT_TRUE(run("/usr/bin/python3", {kFixture, "kill", runtime.path()}));
    QThread::msleep(300);
    startDaemon();
    play("kyrex_a");
    // The restarted server may announce its default sink after the first
    // reconnection, which reopens the stream once more.
    EXPECT_TRUE(waitFor(
        [&] { return client->captureState() == MusicCapture::Running && drawing(100); }, 10000));
}

} // namespace
