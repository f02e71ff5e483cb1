#pragma once

// Brightness of the lighting, 0 to 100 %: every frame is scaled by it on its
// way to the keyboard and to the page (Effect::sendFrame), so every
// effect obeys it without knowing about it. Kept in data.ini as
// "AudioParam/Brightness" (default 100) and read once at first use.

#include <cstdint>

constexpr int kFullBrightness = 100;

// Scales the key colours of a 520-byte frame (bytes 8-517) to `percent`,
// rounded to the nearest step; the header bytes and the single-colour marker
// (byte 519) are left alone. percent is clamped to 0-100.
void applyBrightness(uint8_t *frame, int percent);

// The brightness in force; safe from any thread.
int frameBrightness();
// Sets it (clamped to 0-100) and stores it in data.ini; returns the value set.
int setFrameBrightness(int percent);
