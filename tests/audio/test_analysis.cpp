// The per-packet analysis: which bytes of a packet are read, how many bands
// come out, the change flag, format errors, and the numbers against a naive
// DFT of the same block computed here in double precision.
#include "audio/PacketAnalysis.h"

#include "base/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// Tag 3 is IEEE float among the wave format tags. The last field is the size of one whole frame in
// bytes, so two channels of 32 bits give 2 * 32 / 8 = 8.
StreamFormat floatFormat(int channels, int bits = 32)
{
    return {3, uint16_t(channels), 48000, uint16_t(bits), uint16_t(channels * bits / 8)};
}
// Tag 1 is integer PCM; the frame size is worked out as for floats, so mono 8-bit gives 1 and
// stereo 16-bit gives 4.
StreamFormat pcmFormat(int channels, int bits)
{
    return {1, uint16_t(channels), 48000, uint16_t(bits), uint16_t(channels * bits / 8)};
}

// A whole packet of `frames` frames: sample value depends on frame and channel
// so that every channel and position differs.
std::vector<uint8_t> floatPacket(uint32_t frames, int channels, int bits = 32, double freq = 3000)
{
    std::vector<uint8_t> bytes(size_t(frames) * channels * bits / 8);
    for (uint32_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The channel number shifts both the phase and the offset, so crossed channels would
            // show. With two channels the values stay within 0.6 of zero, clear of the clipping at
            // full scale.
            const double v = 0.5 * std::sin(2 * kPi * freq * f / 48000 + c + 0.3) + 0.1 * c;
            // Samples are interleaved: frame 1, channel 1 of 32-bit stereo starts at byte (1 * 2 +
            // 1) * 32 / 8 = 12.
            const size_t at = (size_t(f) * channels + c) * bits / 8;
            if (bits == 64) {
                std::memcpy(&bytes[at], &v, 8);
            } else {
                const float x = float(v);
                std::memcpy(&bytes[at], &x, 4);
            }
        }
    }
    return bytes;
}

// The factor 37 is odd, so the bytes run through all 256 values before they repeat, starting 11,
// 48, 85. Any bytes make valid integer samples, so this serves the PCM cases.
std::vector<uint8_t> patternPacket(size_t bytes)
{
    std::vector<uint8_t> packet(bytes);
    for (size_t i = 0; i < bytes; ++i)
        packet[i] = uint8_t(i * 37 + 11);
    return packet;
}

// Sums the transform directly, without scaling, for the lower half of the bins. x may be shorter
// than size: the sum stops at its end, which equals padding it with zeros, so 60 samples at size
// 64 give 32 magnitudes.
std::vector<double> naiveHalfSpectrum(const std::vector<double> &x, size_t size)
{
    std::vector<double> out(size / 2);
    for (size_t k = 0; k < size / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < x.size(); ++j)
            sum += x[j] * std::polar(1.0, -2 * kPi * double(j * k) / double(size));
        out[k] = std::abs(sum);
    }
    return out;
}

// Gives 1 for both 0 and 1, which is why the callers check for a size of at least 2 before going
// on; 60 gives 64, and 64 stays 64.
size_t powerOfTwoAtLeast(size_t n)
{
    size_t size = 1;
    while (size < n)
        size *= 2;
    return size;
}

// Applies a Hamming window spread over the padded size, not over the samples: 60 samples are
// weighted with a denominator of 63, so the window is cut off before its far end.
std::vector<double> windowedSpectrum(const std::vector<double> &x)
{
    const size_t size = powerOfTwoAtLeast(x.size());
    // None or one sample has no half spectrum, and a size of 1 would make the window below divide
    // by zero.
    if (size < 2)
        return {};
    std::vector<double> w(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        w[i] = x[i] * (0.54 - 0.46 * std::cos(2 * kPi * double(i) / double(size - 1)));
    return naiveHalfSpectrum(w, size);
}

struct Reference {
    // The mean magnitude of the spectrum taken without a window; it stays 0 with fewer than two
    // samples.
    double level = 0;
    std::vector<double> bands;
};

// The analysis written out plainly: the first `frames` bytes as floats, the
// even positions (or all, for mono) as the analysed channel, at most 256.
Reference reference(const std::vector<uint8_t> &packet, uint32_t frames, int channels)
{
    std::vector<double> s;
    // The frame count is taken as a byte count: 480 frames give 480 / 4 = 120 floats, of which
    // stereo keeps the 60 at even positions.
    for (uint32_t i = 0; i < frames / 4; ++i) {
        if ((channels != 1 && i % 2 == 1) || s.size() == 256)
            continue;
        float v;
        std::memcpy(&v, &packet[i * 4], 4);
        s.push_back(v);
    }
    Reference ref;
    const size_t size = powerOfTwoAtLeast(s.size());
    if (size >= 2) {
        for (double m : naiveHalfSpectrum(s, size))
            ref.level += m;
        ref.level /= double(size / 2);
    }
    // The bands are a spectrum of a spectrum, both passes windowed and each halving the padded
    // length: 60 samples are padded to 64 and give 32 magnitudes, which in turn give 16 bands.
    ref.bands = windowedSpectrum(windowedSpectrum(s));
    if (ref.bands.size() > 20)
        ref.bands.resize(20);
    return ref;
}

TEST(Analysis, BlockSizeAndBandCountFollowTheFrameCountTakenAsBytes)
{
    struct Case {
        const char *name;
        StreamFormat format;
        uint32_t frames;
        // Samples over all channels, whereas the next field counts those of the first channel
        // alone.
        uint32_t samples;
        uint32_t analysed;
        int bands;
    };
    // In the 16-bit row 480 bytes hold 240 samples, 120 of them on the left. Padded to 128 they
    // give 64 magnitudes, then 32 bands, cut to 20. The double row has 60 samples, 30 on the left,
    // and goes 32, 16, 8. In the last row the channel stops at 256 samples.
    const Case cases[] = {
        {"stereo float 480", floatFormat(2), 480, 120, 60, 16},
        {"stereo float 441", floatFormat(2), 441, 110, 55, 16},
        {"mono float 480", floatFormat(1), 480, 120, 120, 20},
        {"stereo double 480", floatFormat(2, 64), 480, 60, 30, 8},
        {"fewer than one sample", floatFormat(2), 3, 0, 0, 0},
        {"stereo 16-bit PCM 480", pcmFormat(2, 16), 480, 240, 120, 20},
        {"mono 8-bit PCM 1000 (buffer full)", pcmFormat(1, 8), 1000, 1000, 256, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = c.format.formatTag == 3
                                ? floatPacket(c.frames, c.format.channels, c.format.bitsPerSample)
                                : patternPacket(size_t(c.frames) * c.format.blockAlign);
        SampleBlock block;
        std::string error;
        ASSERT_TRUE(convertSamples(packet.data(), c.frames, c.format, block, error));
        EXPECT_EQ(block.sampleCount, c.samples);
        // The block holds floats whatever the width of the input, hence four bytes for each sample
        // even from doubles or 8-bit PCM.
        EXPECT_EQ(block.bytesWritten[0], c.analysed * 4);

        PacketAnalysis analysis;
        // A changed packet returns its frame count, and so does the row too short to hold one
        // sample: being fresh does not depend on there being anything to analyse.
        EXPECT_EQ(analysis.processPacket(packet.data(), c.frames, c.format), c.frames);
        EXPECT_FALSE(analysis.unchangedBlock());
        const AnalysisSnapshot out = analysis.snapshot();
        EXPECT_EQ(out.bandCount, c.bands);
        EXPECT_EQ(out.signalLevel > 0, c.analysed > 0);
        for (int i = out.bandCount; i < 20; ++i)
            EXPECT_EQ(out.bandLevels[i], 0.0f);
    }
}

// The newest block starts on a whole frame and ends inside the packet, at
// every rate: an offset off the frame would read the channels crossed.
TEST(Analysis, NewestBlockStartsOnAFrameAndFitsThePacket)
{
    struct Case {
        uint32_t frames, blockAlign, offset;
    };
    for (const Case &c : {Case{480, 8, 3360},   // 48 kHz stereo float: the last 60 frames
                          Case{441, 8, 3080},   // 44.1 kHz: 56 frames, 448 bytes cover 441
                          Case{441, 4, 1320},   // 16-bit stereo
                          Case{480, 24, 11040}, // six channels of float
                          Case{7, 8, 48}, Case{480, 1, 0}, Case{0, 8, 0}}) {
        // For 441 frames of 4 bytes the packet has 1764 bytes. Covering 441 bytes takes 111 whole
        // frames, or 444 bytes, so the block starts at 1764 - 444 = 1320.
        const uint32_t offset = newestBlockOffset(c.frames, c.blockAlign);
        EXPECT_EQ(offset, c.offset) << c.frames << " frames of " << c.blockAlign;
        if (c.blockAlign > 1) {
            EXPECT_EQ(offset % c.blockAlign, 0u);
        }
        // The block is as many bytes long as the packet has frames, so its end is the offset plus
        // the frame count.
        EXPECT_LE(offset + c.frames, c.frames * std::max(1u, c.blockAlign));
    }
}

TEST(Analysis, StereoTakesTheLeftChannelAndNarrowsDoubles)
{
    const auto packet = floatPacket(480, 2, 64);
    SampleBlock block;
    std::string error;
    ASSERT_TRUE(convertSamples(packet.data(), 480, floatFormat(2, 64), block, error));
    // 480 bytes hold 60 doubles, which are 30 stereo frames of 16 bytes. Exact equality is right
    // here, since narrowing a double to float rounds the same way on both sides.
    for (int i = 0; i < 30; ++i) {
        double left, right;
        std::memcpy(&left, &packet[i * 16], 8);
        std::memcpy(&right, &packet[i * 16 + 8], 8);
        ASSERT_EQ(block.channel[0][i], float(left));
        ASSERT_EQ(block.channel[1][i], float(right));
    }
}

// Garbage in a float stream: beyond full scale is clipped, not a number is
// silence, so the levels stay those of a full-scale or silent packet.
TEST(Analysis, FloatSamplesBeyondFullScaleAreClippedAndNotANumberIsSilence)
{
    struct Case {
        float sample;
        float clipped;
    };
    for (const Case &c : {Case{1e30f, 1.0f}, Case{-1e30f, -1.0f}, Case{INFINITY, 1.0f},
                          Case{NAN, 0.0f}, Case{0.5f, 0.5f}}) {
        std::vector<uint8_t> odd(480 * 8), plain(480 * 8);
        for (size_t i = 0; i < 960; ++i) {
            // Both samples of a frame share a sign and the next frame flips it, so each case also
            // covers its negative, and the signal is not a constant one.
            const float sign = i % 4 < 2 ? 1.0f : -1.0f;
            const float a = c.sample * sign, b = c.clipped * sign;
            std::memcpy(&odd[i * 4], &a, 4);
            std::memcpy(&plain[i * 4], &b, 4);
        }
        PacketAnalysis withOdd, withPlain;
        withOdd.processPacket(odd.data(), 480, floatFormat(2));
        withPlain.processPacket(plain.data(), 480, floatFormat(2));
        const AnalysisSnapshot x = withOdd.snapshot(), y = withPlain.snapshot();
        // Two equal infinities would pass the comparison that follows, so finiteness is asked for
        // separately.
        EXPECT_TRUE(std::isfinite(x.signalLevel)) << c.sample;
        EXPECT_EQ(x.signalLevel, y.signalLevel) << c.sample;
        for (int k = 0; k < x.bandCount; ++k)
            EXPECT_EQ(x.bandLevels[k], y.bandLevels[k]) << c.sample << " band " << k;
    }
}

TEST(Analysis, NumbersMatchANaiveTransformOfTheSameBlock)
{
    struct Case {
        int channels;
        uint32_t frames;
        double freq;
    };
    // The rows reach different block sizes: 60 and 55 left samples padded to 64, 120 mono ones
    // padded to 128, 16 that need no padding and give 4 bands, and 512 cut to 256.
    for (const Case &c : {Case{2, 480, 3000}, Case{2, 441, 9000}, Case{1, 480, 1500},
                          Case{2, 130, 6000}, Case{2, 4096, 2000}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.frames << " frames");
        const auto packet = floatPacket(c.frames, c.channels, 32, c.freq);
        PacketAnalysis analysis;
        analysis.processPacket(packet.data(), c.frames, floatFormat(c.channels));
        const AnalysisSnapshot out = analysis.snapshot();
        const Reference ref = reference(packet, c.frames, c.channels);

        EXPECT_NEAR(out.signalLevel, ref.level, 1e-5 * (1 + ref.level));
        ASSERT_EQ(out.bandCount, ref.bands.size());
        double peak = 0;
        for (double b : ref.bands)
            peak = std::max(peak, b);
        // The tolerance is tied to the highest band because float rounding grows with the largest
        // terms summed; a band near zero could not meet one relative to itself.
        for (size_t i = 0; i < ref.bands.size(); ++i)
            EXPECT_NEAR(out.bandLevels[i], ref.bands[i], 1e-5 * peak) << "band " << i;
    }
}

TEST(Analysis, EqualByteSumsCountAsUnchanged)
{
    PacketAnalysis analysis;
    const StreamFormat format = floatFormat(2);

    // Silence right after start sums to the initial checksum of 0.
    std::vector<uint8_t> silence(480 * 8, 0);
    // The return value is 0 for an unchanged block, so the caller learns the same from it as from
    // unchangedBlock().
    EXPECT_EQ(analysis.processPacket(silence.data(), 480, format), 0u);
    EXPECT_TRUE(analysis.unchangedBlock());

    auto packet = floatPacket(480, 2);
    EXPECT_EQ(analysis.processPacket(packet.data(), 480, format), 480u);
    EXPECT_FALSE(analysis.unchangedBlock());
    const AnalysisSnapshot first = analysis.snapshot();

    // Same byte sum, different bytes (two bytes traded within the first 480).
    std::swap(packet[0], packet[5]);
    std::swap(packet[100], packet[1]);
    // Makes sure of the premise: only with equal sums does the next call test that reordered bytes
    // go unnoticed.
    ASSERT_EQ(blockChecksum(packet.data(), 480), blockChecksum(floatPacket(480, 2).data(), 480));
    EXPECT_EQ(analysis.processPacket(packet.data(), 480, format), 0u);
    EXPECT_TRUE(analysis.unchangedBlock());
    // An unchanged block leaves the earlier results standing instead of clearing them.
    EXPECT_EQ(analysis.snapshot().signalLevel, first.signalLevel);

    // Bytes past the first `frames` do not count.
    auto tail = floatPacket(480, 2);
    tail[3000] ^= 0xFF;
    EXPECT_EQ(analysis.processPacket(tail.data(), 480, format), 0u);

    // An empty packet changes nothing at all.
    EXPECT_EQ(analysis.processPacket(nullptr, 0, format), 0u);
    EXPECT_TRUE(analysis.unchangedBlock());
}

// Between two frames several packets may come; the snapshot the frame takes
// shows the newest one that changed, as if each had been analysed in turn.
TEST(Analysis, ASnapshotShowsTheNewestChangedPacketOfThoseBeforeIt)
{
    const StreamFormat format = floatFormat(2);
    const auto low = floatPacket(480, 2, 32, 3000);
    const auto high = floatPacket(480, 2, 32, 9000);
    // Differs from the packet before it but has the same byte sum, so as the last of the batch it
    // must be passed over and the result must stay that of the high tone.
    auto sameSum = high;
    std::swap(sameSum[0], sameSum[5]);
    ASSERT_EQ(blockChecksum(sameSum.data(), 480), blockChecksum(high.data(), 480));

    PacketAnalysis alone;
    alone.processPacket(high.data(), 480, format);
    const AnalysisSnapshot expected = alone.snapshot();

    PacketAnalysis batch;
    batch.processPacket(low.data(), 480, format);
    batch.processPacket(high.data(), 480, format);
    batch.processPacket(sameSum.data(), 480, format);
    // Taken twice on purpose: a snapshot must not use up the result, so the second equals the
    // first.
    for (const AnalysisSnapshot &out : {batch.snapshot(), batch.snapshot()}) {
        EXPECT_EQ(out.signalLevel, expected.signalLevel);
        ASSERT_EQ(out.bandCount, expected.bandCount);
        for (int i = 0; i < out.bandCount; ++i)
            EXPECT_EQ(out.bandLevels[i], expected.bandLevels[i]) << "band " << i;
    }
}

TEST(Analysis, TinyPacketClearsTheOutputsButIsFresh)
{
    PacketAnalysis analysis;
    auto packet = floatPacket(480, 2);
    analysis.processPacket(packet.data(), 480, floatFormat(2));
    // Without bands to begin with, the clearing checked below would prove nothing.
    ASSERT_GT(analysis.snapshot().bandCount, 0);

    // Three bytes hold no float, so the bands and level go to zero, yet the byte sum has changed
    // and the packet counts as new.
    EXPECT_EQ(analysis.processPacket(packet.data() + 8, 3, floatFormat(2)), 3u);
    EXPECT_FALSE(analysis.unchangedBlock());
    EXPECT_EQ(analysis.snapshot().bandCount, 0);
    EXPECT_EQ(analysis.snapshot().signalLevel, 0.0f);
}

TEST(Analysis, PcmSamplesAreBroughtToTheFloatRange)
{
    struct Case {
        int bits;
        std::vector<uint8_t> bytes;
        float expected;
    };
    // Bytes are little-endian. 8-bit samples are unsigned around 0x80, so 0xFF gives (255 - 128) /
    // 128; the wider ones are signed and divided by half their range, so 0xC00000 in 24 bits is
    // -4194304 / 8388608 = -0.5.
    const Case cases[] = {
        {8, {0xFF}, 127.0f / 128},
        {8, {0x00}, -1.0f},
        {8, {0x80}, 0.0f},
        {16, {0x00, 0x40}, 0.5f},
        {16, {0x00, 0x80}, -1.0f},
        {24, {0x00, 0x00, 0xC0}, -0.5f},
        {24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608},
        {32, {0x00, 0x00, 0x00, 0x40}, 0.5f},
        {32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit");
        SampleBlock block;
        std::string error;
        // The byte count goes in as the frame count, which makes the block exactly one sample
        // long.
        ASSERT_TRUE(convertSamples(c.bytes.data(), uint32_t(c.bytes.size()), pcmFormat(1, c.bits),
                                   block, error));
        ASSERT_EQ(block.bytesWritten[0], 4u);
        EXPECT_FLOAT_EQ(block.channel[0][0], c.expected);
    }
}

TEST(Analysis, UnreadableFormatsAreRefusedWithTheirMessage)
{
    struct Case {
        uint16_t tag;
        uint16_t bits;
        const char *message;
    };
    // Each row has a single cause: 16 and 24 bits are fine for PCM but not for float, and the rows
    // with an unknown tag carry a depth that a known tag would accept.
    const Case cases[] = {
        {3, 16, "Unsupported bit depth for IEEE float!"},
        {3, 24, "Unsupported bit depth for IEEE float!"},
        {1, 12, "Unsupported bit depth!"},
        {1, 0, "Unsupported bit depth!"},
        {0xFF, 32, "Unsupported audio format tag!"},
        {2, 16, "Unsupported audio format tag!"},
    };
    const auto packet = floatPacket(480, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const StreamFormat format{c.tag, 2, 48000, c.bits, 8};
        SampleBlock block;
        std::string error;
        EXPECT_FALSE(convertSamples(packet.data(), 480, format, block, error));
        EXPECT_EQ(error, c.message);

        PacketAnalysis analysis;
        // A refused packet returns 0 just as an unchanged one does, so the return value alone does
        // not tell the two apart.
        EXPECT_EQ(analysis.processPacket(packet.data(), 480, format), 0u);
        EXPECT_EQ(analysis.snapshot().bandCount, 0);
    }
}

TEST(Analysis, AnUnreadableStreamIsLoggedOnceNotPerPacket)
{
    QTemporaryDir dataHome;
    // Has to be set before the first packet is processed, so that the log lands in the temporary
    // directory and holds no messages of other tests.
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    PacketAnalysis analysis;
    const StreamFormat unknown{0xFF, 2, 48000, 32, 8};
    for (int i = 0; i < 5; ++i) {
        // Each packet has a tone of its own, so a single message cannot be owed to the packets
        // being identical.
        auto packet = floatPacket(480, 2, 32, 1000 + 100 * i);
        EXPECT_EQ(analysis.processPacket(packet.data(), 480, unknown), 0u);
    }
    QFile log(dataDir() + "/Log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count("Unsupported audio format tag!"), 1);
}

TEST(Analysis, MagnitudeSpectrumEdgeSizes)
{
    EXPECT_TRUE(magnitudeSpectrum({}).empty());
    EXPECT_TRUE(magnitudeSpectrum({1.0f}).empty());
    EXPECT_EQ(spectrumLevel({1.0f}), 0.0f);
    // Two points: the window is 0.08 at both ends, so only 0.08 * x[0] + ...
    const std::vector<float> two = magnitudeSpectrum({1.0f, 1.0f});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_NEAR(two[0], 2 * 0.08f, 1e-6);
    // 65 samples are padded to 128, and half of that is 64.
    EXPECT_EQ(magnitudeSpectrum(std::vector<float>(65, 1.0f)).size(), 64u);
}

} // namespace
