#include "audio/PictureTransform.h"

#include <kiss_fftr.h>

#include <cstdlib>

static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "KissFFT built for single precision");

PictureTransform::PictureTransform() : plan_(kiss_fftr_alloc(kSize, 0, nullptr, nullptr)) {}

PictureTransform::~PictureTransform()
{
    std::free(plan_);
}

void PictureTransform::transform(const float *in, float *out)
{
    auto *bins = reinterpret_cast<kiss_fft_cpx *>(bins_.data());
    kiss_fftr(plan_, in, bins);
    // kiss_fftr uses the negative exponent; conjugating its bins gives the
    // positive-exponent form this class promises. The bars take only
    // magnitudes, which conjugation leaves alone.
    constexpr float scale = 1.0f / kSize;
    out[0] = bins[0].r * scale;
    out[1] = bins[kSize / 2].r * scale;
    for (int k = 1; k < kSize / 2; ++k) {
        out[2 * k] = bins[k].r * scale;
        out[2 * k + 1] = -bins[k].i * scale;
    }
}
