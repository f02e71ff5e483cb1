// The file source: an audio file delivered as 32-bit float, one 10 ms packet
// at a time at the pace of a device, then silence.
#include "audio/LoopbackBackend.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Writes `frames` frames of a stereo tone; returns the samples as written.
std::vector<float> writeTone(const std::string &path, int format, int rate, int frames)
{
    // For writing, libsndfile takes the rate, channel count and format from this structure, so
    // they are set before sf_open.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // Half of full scale at 1237 Hz, with the right channel the negative of the left, so
        // swapped channels would show in a sample by sample comparison. With `frames` 0 the loop
        // does nothing and the file holds no audio.
        samples[2 * i] = 0.5f * std::sin(2 * 3.14159265f * 1237 * i / rate);
        samples[2 * i + 1] = -samples[2 * i];
    }
    // EXPECT_NE above reports a failed open but does not return, so the null handle has to be
    // skipped. Closing completes the file before the caller reads it.
    if (file) {
        sf_writef_float(file, samples.data(), frames);
        sf_close(file);
    }
    return samples;
}

// The interleaved samples of one delivered packet, in a copy that outlives the source's buffer.
struct Packet {
    std::vector<float> samples;
};

// Polls until `count` packets have come or the timeout passes, so the result can be shorter than
// asked for; a caller that indexes packets checks the size first.
std::vector<Packet> readPackets(LoopbackBackend &source, int count, int timeoutMs = 2000)
{
    std::vector<Packet> packets;
    QElapsedTimer timer;
    timer.start();
    while (int(packets.size()) < count && timer.elapsed() < timeoutMs) {
        source.waitForPacket(10);
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        EXPECT_TRUE(source.getBuffer(data, frames));
        // Zero frames means nothing is due yet: it is neither counted as a packet nor released.
        if (frames == 0)
            continue;
        const auto *f = reinterpret_cast<const float *>(data);
        // The copy must be made before releaseBuffer. The frame count is multiplied by the
        // channels because the data is interleaved.
        packets.push_back({std::vector<float>(f, f + frames * source.mixFormat().channels)});
        source.releaseBuffer(frames);
    }
    return packets;
}

TEST(FileSource, PlaysTheFileInPeriodsThenSilence)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        int format;
        int rate;
        bool lossless;
    };
    // Only the float WAV is marked lossless: the others quantise the samples or compress them with
    // loss. The FLAC case also runs at 44100, where a period is 441 frames instead of 480.
    const Case cases[] = {
        {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, false},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, false},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, false},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(c.name).toStdString();
        const int period = c.rate / 100;
        const std::vector<float> written = writeTone(path, c.format, c.rate, period * 5);

        // The variable is set only around the factory call, which picks the source from it, so
        // that it does not leak into other tests.
        qputenv("KYREX_AUDIO_SOURCE", QByteArray("file:") + path.c_str());
        std::unique_ptr<LoopbackBackend> source = createLoopbackBackend();
        qunsetenv("KYREX_AUDIO_SOURCE");
        ASSERT_TRUE(source->probe());
        ASSERT_TRUE(source->initDeviceEnumerator({}));
        ASSERT_TRUE(source->openCapture());
        const StreamFormat format = source->mixFormat();
        EXPECT_EQ(format.formatTag, 3);
        EXPECT_EQ(format.bitsPerSample, 32);
        EXPECT_EQ(format.channels, 2);
        // Two channels of four bytes each.
        EXPECT_EQ(format.blockAlign, 8);
        EXPECT_EQ(format.sampleRate, uint32_t(c.rate));

        QElapsedTimer timer;
        timer.start();
        const std::vector<Packet> packets = readPackets(*source, 8);
        ASSERT_EQ(packets.size(), 8u);
        // Eight packets 10 ms apart span at least 70 ms from first to last; 60 leaves room for
        // timer rounding.
        EXPECT_GE(timer.elapsed(), 60) << "packets come at the pace of a device";
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].samples.size(), size_t(period) * 2);
            float peak = 0;
            for (float v : packets[i].samples)
                peak = std::max(peak, std::fabs(v));
            // The audio ends with packet 4. Packets 4 and 5 are left unchecked, which allows for
            // the end shifting a little; 0 to 3 must be loud and 6 and 7 exactly silent.
            if (i >= 6) // the file is five periods long
                EXPECT_EQ(peak, 0.0f) << "packet " << i;
            else if (i < 4)
                EXPECT_GT(peak, 0.3f) << "packet " << i;
        }
        if (c.lossless) {
            for (int i = 0; i < period * 2; ++i)
                ASSERT_EQ(packets[0].samples[i], written[i]);
        }
    }
}

TEST(FileSource, MissingFileFailsTheProbe)
{
    std::unique_ptr<LoopbackBackend> source = createFileLoopbackBackend("/nonexistent/x.wav");
    // The failure is reported by probe(), not by the factory, which still returns an object to ask
    // for the failed step and its code.
    EXPECT_FALSE(source->probe());
    EXPECT_EQ(source->lastFailure().step, "sf_open");
    EXPECT_NE(source->lastFailure().code, 0u);
}

TEST(FileSource, OnRepeatTheFileStartsOverWithinAPacket)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("short.wav").toStdString();
    const int rate = 48000, period = rate / 100;
    // Two and a half periods: every other end falls inside a packet.
    const std::vector<float> written =
        writeTone(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, period * 5 / 2);
    // The second argument turns repeating on. This test goes straight to initDeviceEnumerator
    // without calling probe() first.
    std::unique_ptr<LoopbackBackend> source = createFileLoopbackBackend(path, true);
    ASSERT_TRUE(source->initDeviceEnumerator({}));
    ASSERT_TRUE(source->openCapture());
    // Seven packets are 3360 frames of a 1200-frame file. The first end, at frame 1200, falls
    // inside packet 2 (frames 960 to 1439); the second, at 2400, falls exactly between packets 4
    // and 5.
    const std::vector<Packet> packets = readPackets(*source, 7);
    ASSERT_EQ(packets.size(), 7u);
    // Runs on across packets, so a sample lost or doubled at a packet border or at the restart
    // shifts everything after it and fails.
    size_t n = 0;
    for (const Packet &p : packets)
        for (float v : p.samples)
            ASSERT_EQ(v, written[n++ % written.size()]) << "sample " << n - 1;
}

TEST(FileSource, AnEmptyFileOnRepeatIsSilence)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("empty.wav").toStdString();
    // Starting over yields no frames here, so a source that kept rewinding until its packet was
    // full would never return.
    writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 0);
    std::unique_ptr<LoopbackBackend> source = createFileLoopbackBackend(path, true);
    ASSERT_TRUE(source->initDeviceEnumerator({}));
    ASSERT_TRUE(source->openCapture());
    for (const Packet &p : readPackets(*source, 3))
        for (float v : p.samples)
            ASSERT_EQ(v, 0.0f);
}

TEST(FileSource, ReadableOnlyWithAudioInIt)
{
    QTemporaryDir dir;
    const std::string tone = dir.filePath("tone.wav").toStdString();
    writeTone(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 480);
    const std::string empty = dir.filePath("empty.wav").toStdString();
    writeTone(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 0);
    const std::string text = dir.filePath("text.wav").toStdString();
    FILE *f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The name and the first four letters look like a WAV file, so only reading the header
    // properly can reject it.
    std::fputs("RIFF....WAVE not audio at all", f);
    std::fclose(f);
    // The last case is a folder: a path that exists but cannot be read as audio.
    const struct {
        std::string path;
        bool readable;
    } cases[] = {{tone, true}, {empty, false}, {text, false}, {"/nonexistent/x.wav", false},
                 {dir.path().toStdString(), false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_EQ(audioFileReadable(c.path, &reason), c.readable);
        // A reason is given exactly when the answer is no; the string is new for each case, so no
        // earlier text can linger.
        EXPECT_EQ(reason.empty(), c.readable) << reason;
    }
}

} // namespace
