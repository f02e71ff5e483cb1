#pragma once

// Frequency analysis for the picture of effect 428: a 512-point DFT of real
// samples, scaled by 1/512. The picture was tuned with this sign of exponent,
// so we keep it:
//   F(k) = (1/512) * sum over j of x[j] * e^(+2 pi i j k / 512)
// Output layout, 512 floats: out[0] = F(0) and out[1] = F(256) (both real),
// then out[2k] and out[2k + 1] = real and imaginary part of F(k), k = 1..255.

#include <array>
#include <cstdint>

struct kiss_fftr_state;

class SpectrumTransform
{
public:
    static constexpr int kSize = 512;

    SpectrumTransform();
    ~SpectrumTransform();
    SpectrumTransform(const SpectrumTransform &) = delete;
    SpectrumTransform &operator=(const SpectrumTransform &) = delete;

    // in and out hold kSize floats each and may be the same array.
    void transform(const float *in, float *out);

private:
    struct Bin {
        float re, im;
    };
    kiss_fftr_state *plan_;
    std::array<Bin, kSize / 2 + 1> bins_{};
};
