#pragma once

// Arithmetic and key writes shared by the effects.

#include "device/LightingReports.h"

#include <cmath>
#include <cstdint>

// The level with whole multiples of `length` taken off: the bars and waves
// wrap round once the music is louder than the keyboard is long. The number of
// whole lengths is counted in a byte, as it always has been, so a level of 256
// lengths or more keeps the surplus above `length`; callers cut their bar to
// the keys they have. A length of 0 folds nothing, and a level that is not a
// finite number reads as 0 (it lights nothing).
//
// T is the precision of the arithmetic: float for the bars and the wave,
// double for the light field.
template <typename T> T foldLevel(T level, int length)
{
    if (!std::isfinite(level))
        return T(0);
    if (length <= 0)
        return level;
    const T n = T(length);
    // The byte keeps the low eight bits of the whole count, negatives included.
    T q = std::fmod(std::trunc(level / n), T(256));
    if (q < 0)
        q += T(256);
    if (q != 0)
        level = level - q * n;
    return level;
}

// The level held just below `length` instead of folded: what a level scaled
// by the user's sensitivity gets, so that a higher setting lights more keys,
// never fewer. A length of 0 holds nothing, and a level that is not a finite
// number reads as 0.
template <typename T> T holdLevel(T level, int length)
{
    if (!std::isfinite(level))
        return T(0);
    if (length <= 0 || level < T(length))
        return level;
    return std::nextafter(T(length), T(0));
}

// True when a key offset names three bytes of the key area (8 to 517): bytes
// 0-7 carry the cabled report header and byte 519 the single-colour marker,
// so a layout that names them would corrupt the report.
inline bool keyInFrame(int offset)
{
    return offset >= 8 && offset + 2 <= 517;
}

// Writes red, green, blue at a key offset; offsets outside the key area are
// left alone.
inline void writeKey(uint8_t *frame, int offset, uint8_t r, uint8_t g, uint8_t b)
{
    if (!keyInFrame(offset))
        return;
    frame[offset] = r;
    frame[offset + 1] = g;
    frame[offset + 2] = b;
}
