// The demo track: the synthesised loop itself, the WAV file the build writes
// from it, and the generated source that plays it from memory.
#include "audio/DemoTrack.h"
#include "audio/LoopbackBackend.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>

namespace {

// Rendered on the first call and kept for the whole run, so the tests share one copy and the
// returned reference stays valid.
const std::vector<int16_t> &track()
{
    static const std::vector<int16_t> samples = DemoTrack::render();
    return samples;
}

} // namespace

TEST(DemoTrack, FifteenSecondsWithNoQuietPacketAndNoClipping)
{
    const std::vector<int16_t> &s = track();
    ASSERT_EQ(s.size(), size_t(DemoTrack::kFrames) * 2);
    EXPECT_EQ(DemoTrack::kFrames, 15 * DemoTrack::kSampleRate);
    int peak = 0;
    double quietest = 1.0;
    const int period = DemoTrack::kSampleRate / 100;
    // One pass is 10 ms: packet p covers the interleaved values from p * period * 2 up to the next
    // packet's start, both channels together.
    for (int p = 0; p < DemoTrack::kFrames / period; ++p) {
        double sum = 0;
        for (int i = p * period * 2; i < (p + 1) * period * 2; ++i) {
            sum += double(s[i]) * s[i];
            peak = std::max(peak, std::abs(int(s[i])));
        }
        // The root mean square over both channels, scaled so that full scale is 1.0; the limit of
        // 0.02 below is about 655 steps of a 16-bit sample.
        quietest = std::min(quietest, std::sqrt(sum / (period * 2)) / 32768.0);
    }
    // Every 10 ms of the loop has sound for the effects to show.
    EXPECT_GT(quietest, 0.02);
    EXPECT_LE(peak, 29200); // just under full scale: 0.89
    EXPECT_GT(peak, 28000);
    // The same on every build.
    EXPECT_EQ(DemoTrack::render(), s);
}

TEST(DemoTrack, TheFileHoldsTheLoopAndSaysWhoseItIs)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("demo-track.wav").toStdString();
    ASSERT_TRUE(DemoTrack::writeWav(path));
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, DemoTrack::kSampleRate);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, DemoTrack::kFrames);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> read(size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(file, read.data(), info.frames), info.frames);
    // 16-bit samples read back as shorts go through no conversion, so the match has to be exact.
    EXPECT_EQ(read, track());
    const char *terms = sf_get_string(file, SF_STR_COPYRIGHT);
    // Stops here on null, since building a std::string from it is undefined. The text belongs to
    // the open handle, so it is compared before sf_close.
    ASSERT_NE(terms, nullptr);
    EXPECT_EQ(std::string(terms), DemoTrack::licenceText());
    sf_close(file);
    EXPECT_TRUE(audioFileReadable(path));

    EXPECT_FALSE(DemoTrack::writeWav(dir.filePath("no/such/folder/x.wav").toStdString()));
}

TEST(DemoTrack, TheGeneratedSourcePlaysTheLoop)
{
    std::unique_ptr<LoopbackBackend> source = createGeneratedLoopbackBackend();
    ASSERT_TRUE(source->probe());
    ASSERT_TRUE(source->initDeviceEnumerator({}));
    ASSERT_TRUE(source->openCapture());
    const StreamFormat format = source->mixFormat();
    // Tag 3 is IEEE float, which the cast of the packet data below relies on.
    EXPECT_EQ(format.formatTag, 3);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, uint32_t(DemoTrack::kSampleRate));
    std::vector<float> played;
    // At least 2880 floats, three packets of 480 stereo frames.
    while (played.size() < 3 * 480 * 2) {
        source->waitForPacket(50);
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        ASSERT_TRUE(source->getBuffer(data, frames));
        if (frames == 0)
            continue;
        const auto *f = reinterpret_cast<const float *>(data);
        // Copied before releaseBuffer, after which the source may reuse the memory.
        played.insert(played.end(), f, f + frames * 2);
        source->releaseBuffer(frames);
    }
    // Exact equality is right here: a 16-bit integer divided by a power of two has an exact float
    // value.
    for (size_t i = 0; i < played.size(); ++i)
        ASSERT_EQ(played[i], track()[i] / 32768.0f) << i;
}
