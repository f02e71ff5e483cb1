#pragma once

// Light Field Change (type 171): the whole keyboard in one colour whose
// brightness follows the level, while the colour wanders round the palette,
// 30 entries every 256 frames. It needs no layout: it paints key slots 0-127
// and sets the single-colour marker (byte 519), so a keyboard behind the
// wireless receiver gets one short report per frame.
//
// The frame counter lives in the red byte of effectColour: it starts at the
// default red (255, so the first turn comes with the second frame) and the
// page's colour setting restarts it. The effect never paints with
// effectColour and ignores mixedColour.

#include "effects/Effect.h"

class LightFieldChange : public Effect
{
    Q_OBJECT
public:
    static constexpr int kSlots = 128;
    static constexpr quint8 kPaletteStep = 30;

    LightFieldChange();

    int effectType() override { return 171; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;

    // The frame counter (the red byte of effectColour).
    std::atomic<uint8_t> &colourStepCounter() { return effectColour[0]; }
};
