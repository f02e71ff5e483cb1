#pragma once

// The frequency transform behind the Dynamic Spectrum picture: 512 real
// samples in, their spectrum out, divided by 512. The picture's look was
// tuned against the positive-exponent form, F(k) = 1/512 * sum_j x[j] *
// exp(+2 pi i j k / 512), so that is what we compute. The result is packed
// into 512 floats the usual way for real input: the two purely real bins
// (0 and 256) first, then bins 1..255 as real, imaginary pairs.

#include <array>
#include <cstdint>

struct kiss_fftr_state;

class PictureTransform
{
public:
    static constexpr int kSize = 512;

    PictureTransform();
    ~PictureTransform();
    PictureTransform(const PictureTransform &) = delete;
    PictureTransform &operator=(const PictureTransform &) = delete;

    // in and out hold kSize floats each and may be the same array.
    void transform(const float *in, float *out);

private:
    struct Bin {
        float re, im;
    };
    kiss_fftr_state *plan_;
    std::array<Bin, kSize / 2 + 1> bins_{};
};
