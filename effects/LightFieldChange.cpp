/*
 * Lights the key slots in one palette colour whose brightness follows the level. Each drawn frame
 * scales the current colour, fills the slots and is sent; the palette then turns whenever the step
 * counter reads zero.
 */
#include "effects/LightFieldChange.h"

#include "effects/BarMath.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

LightFieldChange::LightFieldChange()
{
    buildPalette();
}

// A brightness factor in [0, 4) times a quarter of the component.
static uint8_t dimmed(int component, double brightness)
{
    // A component of 200 at brightness 2 gives 50 * 2 = 100.
    const double value = std::trunc(double(float(component) * 0.25f) * brightness);
    // Past the byte count of whole fours the factor can exceed 4.
    return uint8_t(std::min(value, 255.0));
}

void LightFieldChange::drawFrame(const float *, quint8 count, KeyboardRecord *Hid, float Indb)
{
    if (!Hid)
        return;
    device = Hid;
    if (count == 0) {
        clearKeyboard();
        QThread::msleep(10);
        return;
    }
    std::memset(frame, 0, sizeof frame);
    // A negative level would give a negative component, so it is raised to 0, which is black.
    const double brightness = std::max(fitLevel(double(Indb), 4), 0.0);
    const QColor colour = paletteColour(0);
    const uint8_t r = dimmed(colour.red(), brightness);
    const uint8_t g = dimmed(colour.green(), brightness);
    const uint8_t b = dimmed(colour.blue(), brightness);
    for (int p = 0; p < kSlots; ++p)
        writeKey(frame, 8 + 3 * p, r, g, b);
    frame[kFrameSize - 1] = 0xFF;
    sendFrame(frame, device);

    // Done after sending, so a turned palette first shows in the next frame.
    if (colourStepCounter() == 0)
        rotatePalette(kPaletteStep);
    ++colourStepCounter();
}
