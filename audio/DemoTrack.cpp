/*
 * Synthesises the demo loop from oscillators and seeded noise, and wraps it in a WAV file.
 * render() walks the bars in sixteenth steps and lets the instrument functions add their notes
 * into one shared Mix, whose finish() then levels the sum and converts it to 16-bit stereo.
 * writeWav() calls render() and puts the header and the text entries in front of the samples. One
 * Noise object runs through the claps and hats, so the order of the calls is part of the sound.
 */
#include "audio/DemoTrack.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace DemoTrack {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kSampleRate;
// 22500 / 4 = 5625 divides exactly, so sixteen steps fill a bar of 90000 frames without drift.
constexpr int kStepFrames = kBeatFrames / 4; // a sixteenth note
constexpr int kBars = kBeats / 4;

// MIDI 69 is 440 Hz and twelve notes halve or double it, so 57 gives 220 Hz. Fractions are
// allowed; the pad detunes with them.
double noteHz(double midi)
{
    return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// Fixed noise: the track is the same on every build.
class Noise
{
public:
    // A 32-bit xorshift. The state must never be zero, because it would stay zero; from a non-zero
    // seed it cannot get there. The result lies between -1 and 1.
    double next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return double(state_) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state_ = 0x2545f491u;
};

// One-pole low-pass; coefficient from the corner frequency.
struct LowPass {
    double y = 0.0;
    // The coefficient is worked out anew on each call, so a caller may sweep the corner while y
    // carries on. At 1600 Hz it is about 0.19.
    double step(double x, double cornerHz)
    {
        y += (1.0 - std::exp(-2.0 * kPi * cornerHz / kRate)) * (x - y);
        return y;
    }
};

// The loop as two float channels; a note that runs past the end wraps to the
// start, which is what makes the repeat seamless.
class Mix
{
public:
    Mix() : left_(size_t(kFrames)), right_(size_t(kFrames)) {}
    void add(int frame, double value, double pan) // pan 0 left .. 1 right
    {
        // The frame must not be negative: the remainder would be too, and the index would become
        // huge.
        const size_t i = size_t(frame % kFrames);
        // Square roots keep the power the same at any pan: 0.5 gives each side 0.707. A pan
        // outside 0 to 1 would give NaN.
        left_[i] += value * std::sqrt(1.0 - pan);
        right_[i] += value * std::sqrt(pan);
    }
    std::vector<int16_t> finish() const;

private:
    std::vector<double> left_, right_;
};

struct Bar {
    int bassRoot; // MIDI note
    int chord[3]; // MIDI notes of the pad
};

// Am F C G Am F G E, the pad led by the nearest voice.
const Bar kBarsOfLoop[kBars] = {
    {33, {57, 60, 64}}, {29, {57, 60, 65}}, {36, {55, 60, 64}}, {31, {55, 59, 62}},
    {33, {57, 60, 64}}, {29, {57, 60, 65}}, {31, {55, 59, 62}}, {28, {56, 59, 64}},
};

void kick(Mix &mix, int at)
{
    double phase = 0.0;
    const int length = int(0.32 * kRate);
    // A generator of its own gives each kick the same click and leaves the shared noise sequence
    // untouched.
    Noise click;
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        // The pitch falls from 156 Hz towards 46 Hz. Adding up the phase keeps the sine continuous
        // while the frequency changes.
        phase += 2.0 * kPi * (46.0 + 110.0 * std::exp(-t * 32.0)) / kRate;
        double v = std::sin(phase) * std::exp(-t * 7.0);
        if (i < int(0.002 * kRate))
            v += 0.25 * click.next();
        mix.add(at + i, 0.95 * v, 0.5);
    }
}

void clap(Mix &mix, int at, Noise &noise)
{
    const int length = int(0.28 * kRate);
    double previous = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        const double n = noise.next();
        // The difference of neighbouring noise samples weakens the low frequencies.
        const double bright = n - previous;
        previous = n;
        // Three quick hits, then the tail.
        const double hits = t < 0.03 ? std::exp(-std::fmod(t, 0.01) * 250.0) : 0.0;
        const double v = bright * (0.6 * std::exp(-t * 20.0) + 0.4 * hits) +
                         0.35 * std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t * 30.0);
        mix.add(at + i, 0.4 * v, 0.45);
    }
}

void hat(Mix &mix, int at, bool open, Noise &noise)
{
    const int length = int((open ? 0.16 : 0.05) * kRate);
    double a = 0.0, b = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        const double n = noise.next();
        const double high = n - 2.0 * a + b; // second difference: only the top is left
        b = a;
        a = n;
        const double v = high * std::exp(-t * (open ? 28.0 : 90.0));
        mix.add(at + i, (open ? 0.09 : 0.05) * v, 0.68);
    }
}

void bass(Mix &mix, int at, int midi)
{
    // Ends 10 ms before the next bass note, which follows two steps later: 10770 of 11250 frames.
    const int length = kStepFrames * 2 - int(0.01 * kRate);
    const double hz = noteHz(midi);
    LowPass first, second;
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        const double saw = 2.0 * std::fmod(hz * t, 1.0) - 1.0;
        const double corner = 250.0 + 1400.0 * std::exp(-t * 18.0);
        // Two filters in series fall off twice as steeply as one; the corner drops from 1650 Hz
        // towards 250 Hz for the plucked attack.
        const double v = second.step(first.step(saw, corner), corner);
        // The short ramps at both ends, 3 ms in and 4 ms out, prevent clicks where the note starts
        // and is cut off.
        const double envelope = std::min(1.0, t / 0.003) * std::exp(-t * 4.0) *
                                std::min(1.0, (length - i) / (0.004 * kRate));
        mix.add(at + i, 0.55 * v * envelope, 0.5);
    }
}

// Ducks under every kick, the pumping of dance music.
double duck(int frame)
{
    // Also right for frames past the loop's end, since the loop is a whole number of beats. The
    // gain is 0.35 on the beat and about 0.99 just before the next.
    const double sinceBeat = (frame % kBeatFrames) / kRate;
    return 1.0 - 0.65 * std::exp(-sinceBeat * 9.0);
}

void pad(Mix &mix, int at, const int (&chord)[3])
{
    // The extra 0.35 s is the release, which overlaps the next bar's chord; after the last bar it
    // wraps to the first.
    const int length = kBeatFrames * 4 + int(0.35 * kRate);
    for (int note = 0; note < 3; ++note) {
        for (int voice = 0; voice < 2; ++voice) {
            // Two saws per note, 0.18 of a semitone apart and panned to opposite sides, give the
            // pad its width.
            const double hz = noteHz(chord[note] + (voice ? 0.09 : -0.09));
            LowPass first, second;
            const double pan = voice ? 0.7 : 0.3;
            // Different starting phases keep the six saws from jumping at the same instant.
            const double offset = 0.13 * note + 0.29 * voice;
            for (int i = 0; i < length; ++i) {
                const double t = i / kRate;
                const double saw = 2.0 * std::fmod(hz * t + offset, 1.0) - 1.0;
                const double v = second.step(first.step(saw, 1600.0), 1600.0);
                const double release =
                    i < kBeatFrames * 4 ? 1.0 : std::exp(-(i - kBeatFrames * 4) / kRate * 14.0);
                const double envelope = std::min(1.0, t / 0.04) * release;
                mix.add(at + i, 0.075 * v * envelope * duck(at + i), pan);
            }
        }
    }
}

void pluck(Mix &mix, int at, int midi, double pan)
{
    const int length = int(0.14 * kRate);
    const double hz = noteHz(midi);
    LowPass tone;
    for (int i = 0; i < length; ++i) {
        const double t = i / kRate;
        // High for a quarter of the period; the low level of -0.33 brings the average close to
        // zero.
        const double pulse = std::fmod(hz * t, 1.0) < 0.25 ? 1.0 : -0.33;
        const double v = tone.step(pulse, 2500.0 + 3000.0 * std::exp(-t * 20.0));
        mix.add(at + i, 0.09 * v * std::min(1.0, t / 0.002) * std::exp(-t * 16.0), pan);
    }
}

std::vector<int16_t> Mix::finish() const
{
    // The tiny starting value prevents a division by zero if the mix is silent. One peak for both
    // channels keeps the stereo balance.
    double peak = 1e-9;
    for (size_t i = 0; i < left_.size(); ++i)
        peak = std::max({peak, std::fabs(left_[i]), std::fabs(right_[i])});
    // A little saturation keeps the kick from dwarfing the rest, then the
    // peak lands just under full scale.
    const double drive = 1.6;
    // Dividing by tanh(1.6) puts the peak at 0.89 of full scale, sample value 29163. A value at
    // half the peak comes out near 0.64 rather than 0.445.
    const double scale = 0.89 / std::tanh(drive);
    std::vector<int16_t> out(size_t(kFrames) * kChannels);
    for (size_t i = 0; i < left_.size(); ++i) {
        out[2 * i] = int16_t(std::lround(32767.0 * scale * std::tanh(drive * left_[i] / peak)));
        out[2 * i + 1] =
            int16_t(std::lround(32767.0 * scale * std::tanh(drive * right_[i] / peak)));
    }
    return out;
}

// Copies exactly four characters without the terminating zero, so the text must have at least
// four.
void putText(std::vector<char> &out, const char *text)
{
    out.insert(out.end(), text, text + 4);
}

// Lowest byte first whatever the host's byte order: 48000 in four bytes becomes 80 BB 00 00.
void putLittleEndian(std::vector<char> &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// One INFO entry: id, size, the text with its terminating zero, padded to even.
void putInfo(std::vector<char> &out, const char *id, const std::string &text)
{
    putText(out, id);
    // The size counts the terminating zero but not the padding byte: "AB" is stored as size 3 and
    // takes four bytes.
    putLittleEndian(out, uint32_t(text.size() + 1), 4);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\0');
    if ((text.size() + 1) % 2)
        out.push_back('\0');
}

} // namespace

std::vector<int16_t> render()
{
    Mix mix;
    Noise noise;
    // Indexes into tones, so the values must stay within 0 to 4.
    const int arpeggio[16] = {0, 1, 2, 3, 4, 3, 2, 1, 0, 2, 1, 3, 2, 4, 3, 1};
    for (int bar = 0; bar < kBars; ++bar) {
        const Bar &b = kBarsOfLoop[bar];
        const int barStart = bar * 4 * kBeatFrames;
        pad(mix, barStart, b.chord);
        const int tones[5] = {b.chord[0] + 12, b.chord[1] + 12, b.chord[2] + 12, b.chord[0] + 24,
                              b.chord[1] + 24};
        // Semitones above the bar's root: 12 is the octave, 7 the fifth. In the first bar, root
        // 33, the line ends on 40.
        const int bassLine[8] = {0, 0, 12, 0, 0, 12, 0, 7};
        for (int step = 0; step < 16; ++step) {
            const int at = barStart + step * kStepFrames;
            if (step % 4 == 0)
                kick(mix, at);
            if (step == 4 || step == 12)
                clap(mix, at, noise);
            // The open hat falls halfway between two kicks.
            hat(mix, at, step % 4 == 2, noise);
            if (step % 2 == 0)
                bass(mix, at, b.bassRoot + bassLine[step / 2]);
            pluck(mix, at, tones[arpeggio[step]], step % 2 ? 0.35 : 0.6);
        }
    }
    return mix.finish();
}

std::string licenceText()
{
    return "Demo track of QZuMusicKyrexPlug. Synthesised by the program's own code "
           "(audio/DemoTrack.cpp) when the program is built; it contains no recording and "
           "nothing taken from elsewhere. It is the project's own work and is distributed "
           "under the same terms as the project's source code.";
}

bool writeWav(const std::string &path)
{
    const std::vector<int16_t> samples = render();
    std::vector<char> info;
    putText(info, "INFO");
    putInfo(info, "INAM", "QZuMusicKyrexPlug demo loop");
    putInfo(info, "ICOP", licenceText());
    putInfo(info, "ISFT", "QZuMusicKyrexPlug");

    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::vector<char> head;
    putText(head, "RIFF");
    // Counts what follows this field: "WAVE", the 24-byte format chunk, and the LIST and data
    // chunks with their 8-byte headers. It must be changed along with any chunk added below.
    putLittleEndian(head, uint32_t(4 + (8 + 16) + (8 + info.size()) + (8 + dataBytes)), 4);
    putText(head, "WAVE");
    putText(head, "fmt ");
    putLittleEndian(head, 16, 4);
    putLittleEndian(head, 1, 2); // integer PCM
    putLittleEndian(head, kChannels, 2);
    putLittleEndian(head, kSampleRate, 4);
    putLittleEndian(head, kSampleRate * kChannels * 2, 4);
    putLittleEndian(head, kChannels * 2, 2);
    putLittleEndian(head, 16, 2);
    putText(head, "LIST");
    // info already begins with "INFO", which belongs to the LIST size. Its entries are padded to
    // even lengths, so the data chunk needs no extra padding before it.
    putLittleEndian(head, uint32_t(info.size()), 4);
    head.insert(head.end(), info.begin(), info.end());
    putText(head, "data");
    putLittleEndian(head, dataBytes, 4);

    std::vector<char> body;
    body.reserve(dataBytes);
    for (int16_t s : samples)
        putLittleEndian(body, uint16_t(s), 2);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(head.data(), std::streamsize(head.size()));
    file.write(body.data(), std::streamsize(body.size()));
    // Closing writes out what is still buffered, so the result is tested only afterwards. A failed
    // open or write stays recorded in the stream and gives false too; a partly written file is not
    // removed.
    file.close();
    return bool(file);
}

} // namespace DemoTrack
