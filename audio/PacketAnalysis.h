#pragma once

// Per-packet analysis: turns the start of one captured packet into a change
// flag, a loudness figure and up to 20 spectral magnitudes for the effects.
//
// The packet's frame count is used as a byte count: only the first
// `frames` bytes are read (a stereo float packet of 480 frames gives 120
// samples, of which the 60 of the first channel are analysed). The effects'
// tuning rests on that block size. The first channel's samples are windowed
// and transformed twice: bandLevels is the magnitude spectrum of the
// magnitude spectrum.
//
// processPacket runs on the capture thread only. It keeps the newest block that
// changed, and the transforms run when the next snapshot is taken: between two
// frames several packets may come, and only the last of them shows. Both work
// under the analysis mutex.

#include "audio/LoopbackBackend.h"

#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Copy of the analysis outputs, taken under the analysis mutex.
struct AnalysisSnapshot {
    float signalLevel = 0.0f;
    float bandLevels[20] = {};
    quint8 bandCount = 0;
};

// Samples of one packet split into two channel buffers of at most 256 values.
struct SampleBlock {
    static constexpr int kCapacity = 256;
    float channel[2][kCapacity] = {};
    uint32_t sampleCount = 0;      // samples read from the packet
    uint32_t bytesWritten[2] = {}; // bytes stored in each channel buffer
};

// Where the packet's newest block of `frames` bytes starts: on a whole frame,
// as late as a block of that size fits in the packet of `frames` frames of
// blockAlign bytes. 0 when frames are a byte or less.
uint32_t newestBlockOffset(uint32_t frames, uint32_t blockAlign);

// Sum of the bytes, each 0..255.
uint64_t blockChecksum(const uint8_t *data, size_t bytes);

// Reads the first `frames` bytes of a packet as samples of the given format.
// Float samples are taken as they are (64-bit narrowed); integer PCM samples
// are scaled to the float range -1..1 (8-bit PCM is unsigned, centred on 128).
// On a format it cannot read it returns false and sets error to the message.
bool convertSamples(const uint8_t *data, uint32_t frames, const StreamFormat &format,
                    SampleBlock &block, std::string &error);

// Magnitudes of the first N/2 bins of the Hamming-windowed, zero-padded input,
// N being the smallest power of two not below the input length.
std::vector<float> magnitudeSpectrum(const std::vector<float> &x);
// Mean magnitude of the first N/2 bins of the unwindowed, zero-padded input.
float spectrumLevel(const std::vector<float> &x);

class PacketAnalysis
{
public:
    static constexpr int kMaxBands = 20;

    // Returns `frames` when the packet was analysed, else 0 (empty packet,
    // same byte sum as the previous one, or a format it cannot read).
    uint32_t processPacket(const uint8_t *data, uint32_t frames, const StreamFormat &format);

    // The outputs of the last packet analysed.
    AnalysisSnapshot snapshot() const;
    bool unchangedBlock() const { return unchangedBlock_; }

private:
    void reportConversionFailure(const std::string &message);
    // Transforms the block kept by processPacket, if one waits.
    void analyseKeptLocked() const;

    mutable std::mutex mutex_;
    // The first channel of the newest changed block, still to be transformed.
    float kept_[SampleBlock::kCapacity] = {};
    size_t keptCount_ = 0;
    mutable bool keptWaiting_ = false;
    mutable float signalLevel_ = 0.0f;
    mutable float bandLevels_[kMaxBands] = {};
    mutable quint8 bandCount_ = 0;
    bool unchangedBlock_ = false;
    uint64_t checksum_ = 0;
    std::string lastReportedError_;
};
