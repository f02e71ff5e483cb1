#pragma once

// Sensitivity of an effect, 0 to 100: how strongly the effect answers the
// music. Every effect has its own, kept in data.ini as "Sensitivity/<type>"
// (default 50, the effect as it always was) and given to the effect when it is
// created.
//
// The bar, ring and wave effects read the analysis levels, so for them the
// sensitivity scales those levels (levelScale: 1 at 50, twice as much every
// 10 steps up, half every 10 steps down). The spectrum effect steers its own
// input gain, which would undo any scaling of its input, so for it the
// sensitivity moves the share of keys that the steering aims at
// (litShareBounds).

constexpr int kMinSensitivity = 0;
constexpr int kMaxSensitivity = 100;
constexpr int kDefaultSensitivity = 50;

bool isSensitivity(int value);
int clampSensitivity(int value);

// The factor the analysis levels are multiplied by; exactly 1 at 50.
float levelScale(int sensitivity);

// The share of keys (0..1) below which the spectrum effect raises its gain
// and above which it lowers it: 0.1 and 0.5 at 50, 0.02 and 0.06 at 0, 0.6
// and 0.9 at 100, in straight lines between.
struct LitShare {
    double low;
    double high;
};
LitShare litShareBounds(int sensitivity);

// "Sensitivity/<type>" of data.ini: the stored value, clamped to 0-100, or
// 50 when none (or no number) is stored.
int storedSensitivity(int type);
// Stores it; false when data.ini could not be written (the write is logged).
bool storeSensitivity(int type, int value);
