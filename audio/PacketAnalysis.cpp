#include "audio/PacketAnalysis.h"

#include "base/Settings.h"

#include <kiss_fft.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// FFT plans by size (powers of two 1..256), kept per thread: the capture
// thread is the only regular user, and sizes change only with the packet size.
class FftPlans
{
public:
    ~FftPlans()
    {
        for (kiss_fft_cfg cfg : plans_)
            free(cfg);
    }
    kiss_fft_cfg forSize(int n)
    {
        int slot = 0;
        while ((1 << slot) < n)
            ++slot;
        if (!plans_[slot])
            plans_[slot] = kiss_fft_alloc(n, 0, nullptr, nullptr);
        return plans_[slot];
    }

private:
    std::array<kiss_fft_cfg, 16> plans_{};
};

int paddedSize(size_t n)
{
    int size = 1;
    while (size_t(size) < n)
        size *= 2;
    return size;
}

// Forward transform of the zero-padded real input (n values, n <= size);
// writes the magnitudes of the first size/2 bins to out: the squares summed in
// single precision, the root taken in double precision. Plans and buffers are
// kept per thread, so a packet allocates nothing.
void halfSpectrum(const float *input, size_t n, int size, float *out)
{
    thread_local FftPlans plans;
    thread_local std::vector<kiss_fft_cpx> in, spectrum;
    in.assign(size_t(size), kiss_fft_cpx{0.0f, 0.0f});
    spectrum.resize(size_t(size));
    for (size_t i = 0; i < n; ++i)
        in[i].r = input[i];
    kiss_fft(plans.forSize(size), in.data(), spectrum.data());
    for (int k = 0; k < size / 2; ++k) {
        const float power = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
        out[k] = float(std::sqrt(double(power)));
    }
}

// Hamming window over `size` points, worked out once per size and thread.
const std::vector<float> &hammingWindow(int size)
{
    thread_local std::array<std::vector<float>, 16> windows;
    int slot = 0;
    while ((1 << slot) < size)
        ++slot;
    std::vector<float> &window = windows[slot];
    if (window.empty()) {
        const double a = double(0.54f), b = double(0.46f);
        window.resize(size_t(size));
        for (int i = 0; i < size; ++i)
            window[i] = float(a - b * std::cos(6.283185307179586 * double(i) / double(size - 1)));
    }
    return window;
}

// magnitudeSpectrum into out (size/2 values); size is paddedSize(n), at least 2.
void windowedSpectrum(const float *x, size_t n, int size, float *out)
{
    // The window spans all N points, also where the input is padding.
    const std::vector<float> &window = hammingWindow(size);
    thread_local std::vector<float> windowed;
    windowed.resize(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = window[i] * x[i];
    halfSpectrum(windowed.data(), n, size, out);
}

// spectrumLevel of n values.
float levelOf(const float *x, size_t n)
{
    const int size = paddedSize(n);
    if (size < 2)
        return 0.0f;
    thread_local std::vector<float> magnitudes;
    magnitudes.resize(size_t(size / 2));
    halfSpectrum(x, n, size, magnitudes.data());
    float sum = 0.0f;
    for (float m : magnitudes)
        sum += m;
    return sum / float(size / 2);
}

// Integer PCM sample at p scaled to -1..1.
float pcmSample(const uint8_t *p, int bytes)
{
    switch (bytes) {
    case 1:
        return (int(p[0]) - 128) / 128.0f;
    case 2:
        return int16_t(uint16_t(p[0] | p[1] << 8)) / 32768.0f;
    case 3: {
        const int32_t v =
            int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        return float((v >> 8) / 8388608.0);
    }
    default: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return float(v / 2147483648.0);
    }
    }
}

// Float samples beyond full scale are clipped, as the output would clip
// them, and one that is not a number is silence: a stream of garbage (a
// player's uninitialised buffer) must not drive the levels to infinity.
float clippedSample(double value)
{
    if (!(value == value))
        return 0.0f;
    return float(std::max(-1.0, std::min(1.0, value)));
}

float floatSample(const uint8_t *p, int bytes)
{
    if (bytes == 8) {
        double d;
        std::memcpy(&d, p, 8);
        return clippedSample(d);
    }
    float f;
    std::memcpy(&f, p, 4);
    return clippedSample(f);
}

bool checkFormat(const StreamFormat &format, std::string &error)
{
    const int bits = format.bitsPerSample;
    if (format.formatTag == 3) {
        if (bits == 32 || bits == 64)
            return true;
        error = "Unsupported bit depth for IEEE float!";
    } else if (format.formatTag == 1) {
        if (bits == 8 || bits == 16 || bits == 24 || bits == 32)
            return true;
        error = "Unsupported bit depth!";
    } else {
        error = "Unsupported audio format tag!";
    }
    return false;
}

} // namespace

uint64_t blockChecksum(const uint8_t *data, size_t bytes)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < bytes; ++i)
        sum += data[i];
    return sum;
}

bool convertSamples(const uint8_t *data, uint32_t frames, const StreamFormat &format,
                    SampleBlock &block, std::string &error)
{
    if (!checkFormat(format, error))
        return false;
    const int bytes = format.bitsPerSample / 8;
    const bool isFloat = format.formatTag == 3;
    const bool mono = (format.channels & 0xFF) == 1;
    const uint32_t count = frames / bytes;
    uint32_t stored[2] = {0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = data + size_t(i) * bytes;
        const int ch = mono ? 0 : int(i & 1);
        if (stored[ch] >= uint32_t(SampleBlock::kCapacity))
            continue;
        block.channel[ch][stored[ch]++] = isFloat ? floatSample(p, bytes) : pcmSample(p, bytes);
    }
    block.sampleCount = count;
    block.bytesWritten[0] = stored[0] * 4;
    block.bytesWritten[1] = stored[1] * 4;
    return true;
}

std::vector<float> magnitudeSpectrum(const std::vector<float> &x)
{
    const int size = paddedSize(x.size());
    if (size < 2)
        return {};
    std::vector<float> magnitudes(size_t(size / 2));
    windowedSpectrum(x.data(), x.size(), size, magnitudes.data());
    return magnitudes;
}

float spectrumLevel(const std::vector<float> &x)
{
    return levelOf(x.data(), x.size());
}

uint32_t newestBlockOffset(uint32_t frames, uint32_t blockAlign)
{
    if (blockAlign <= 1)
        return 0;
    const uint32_t blockFrames = (frames + blockAlign - 1) / blockAlign;
    return (frames - blockFrames) * blockAlign;
}

uint32_t PacketAnalysis::processPacket(const uint8_t *data, uint32_t frames,
                                       const StreamFormat &format)
{
    if (frames == 0)
        return 0;
    const uint64_t sum = blockChecksum(data, frames);
    if (sum == checksum_) {
        unchangedBlock_ = true;
        return 0;
    }
    checksum_ = sum;
    unchangedBlock_ = false;

    SampleBlock block;
    std::string error;
    if (!convertSamples(data, frames, format, block, error)) {
        reportConversionFailure(error);
        return 0;
    }
    lastReportedError_.clear();
    const size_t n = std::min<size_t>(block.bytesWritten[0] / 4, SampleBlock::kCapacity);
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(block.channel[0], block.channel[0] + n, kept_);
    keptCount_ = n;
    keptWaiting_ = true;
    return frames;
}

// The first channel, transformed twice: at most 256 samples give 128
// magnitudes, which give 64.
void PacketAnalysis::analyseKeptLocked() const
{
    if (!keptWaiting_)
        return;
    keptWaiting_ = false;
    const float *s = kept_;
    const size_t n = keptCount_;
    signalLevel_ = levelOf(s, n);
    std::array<float, SampleBlock::kCapacity / 2> first{};
    std::array<float, SampleBlock::kCapacity / 4> second{};
    size_t bandsFound = 0;
    const int size = paddedSize(n);
    if (size >= 2) {
        windowedSpectrum(s, n, size, first.data());
        const size_t m = size_t(size / 2);
        const int size2 = paddedSize(m);
        if (size2 >= 2) {
            windowedSpectrum(first.data(), m, size2, second.data());
            bandsFound = size_t(size2 / 2);
        }
    }
    std::fill(std::begin(bandLevels_), std::end(bandLevels_), 0.0f);
    bandCount_ = quint8(std::min<size_t>(bandsFound, kMaxBands));
    std::copy(second.begin(), second.begin() + bandCount_, bandLevels_);
}

AnalysisSnapshot PacketAnalysis::snapshot() const
{
    AnalysisSnapshot copy;
    std::lock_guard<std::mutex> lock(mutex_);
    analyseKeptLocked();
    copy.signalLevel = signalLevel_;
    copy.bandCount = bandCount_;
    std::copy(bandLevels_, bandLevels_ + bandCount_, copy.bandLevels);
    return copy;
}

// A stream in a format the analysis cannot read would otherwise log one line
// per packet; log each message once until a packet is read again.
void PacketAnalysis::reportConversionFailure(const std::string &message)
{
    if (message == lastReportedError_)
        return;
    lastReportedError_ = message;
    writeLog(QString::fromStdString(message));
}
