#pragma once

// The demo track: fifteen seconds of dance music (eight bars at 128 beats a
// minute: kick, clap, hi-hats, bass, pad and arpeggio over Am F C G Am F G E)
// synthesised by this program's own code, with no recorded sound and nothing
// taken from elsewhere, so it is shipped under the same terms as the rest of
// the project. The build writes it as a WAV file next to the program
// (demo/demo-track.wav); the demo plays that file, or these same samples
// straight from memory when the file cannot be read.
//
// Plain C++ without Qt: the build-time writer links this file alone.

#include <cstdint>
#include <string>
#include <vector>

namespace DemoTrack {

constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr int kBeatFrames = kSampleRate * 60 / 128; // 22500: the loop is frame-exact
constexpr int kBeats = 32;
constexpr int kFrames = kBeatFrames * kBeats;

// The whole loop, interleaved stereo, peak just under full scale. Every note
// that rings past the end carries on at the start, so repeating it is
// seamless; the pad and bass never stop, so no 10 ms stretch is silent.
std::vector<int16_t> render();

// The terms the track is shipped under, one paragraph of plain text.
std::string licenceText();

// render() as a 16-bit PCM WAV file with an INFO list naming the piece and
// its terms. False when the file cannot be written completely.
bool writeWav(const std::string &path);

} // namespace DemoTrack
