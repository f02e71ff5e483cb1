#include "effects/DazzlingRock.h"

#include "effects/BarMath.h"

#include <QThread>
#include <algorithm>
#include <cstring>

static KeyGroup readRing(const QStringList &pieces)
{
    KeyGroup ring;
    for (const QString &piece : pieces) {
        bool ok = false;
        const quint16 value = unsignedNumber(piece, &ok);
        ring.append(ok && value <= 32767 ? qint16(value) : DazzlingRock::kPlaceholder);
    }
    return ring;
}

void DazzlingRock::initLayout()
{
    auto reader = openCurrentLayout();
    if (!reader)
        return;
    const int count = groupCount(*reader, "Dazzling_rock");
    LayoutSection section;
    for (int i = 1; i <= count; ++i)
        section.append(readRing(readList(*reader, "Dazzling_rock", i)));

    std::lock_guard<std::mutex> locker(layoutLock);
    layoutSections.append(section);
    rings = layoutSections.first();
    ringCount = quint8(rings.size());
    buildPalette();
    ringLevel = 0.0;
    layoutReady = true;
}

void DazzlingRock::releaseLayout()
{
    // Give a frame in progress time to finish. An effect being disposed of has
    // no frame left (its last holder is gone), so an effect switch does not
    // stall the main thread.
    if (aliveMark == kAliveMark)
        QThread::msleep(200);
    std::lock_guard<std::mutex> locker(layoutLock);
    palette.clear();
    layoutSections.clear();
    rings.clear();
}

double DazzlingRock::ringTarget(float Indb, quint8 n) const
{
    // With no ring to count with (an empty section, or a single ring halved
    // behind the wireless receiver) nothing is lit.
    if (n == 0)
        return 0.0;
    return fitLevel(double(Indb), n);
}

void DazzlingRock::drawFrame(const float *, quint8 count, KeyboardRecord *Hid, float Indb)
{
    if (count == 0) {
        clearKeyboard();
        return;
    }
    device = Hid;
    const bool wireless = isWireless(Hid);
    bool falling = false;
    bool countable = false;
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        if (!layoutReady)
            return;
        const quint8 n = wireless ? quint8(int(ringCount * 0.5)) : ringCount;
        countable = n != 0;
        falling = countable && ringLevel > ringTarget(Indb, n);
    }
    double level = 0.0;
    if (countable) {
        std::lock_guard<std::mutex> locker(layoutLock);
        level = falling ? ringLevel - 1 : ringLevel + 1;
        if (level < 0)
            level = 0;
    }
    paintRings(level);
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        ringLevel = level;
        rotatePalette(wireless ? 50 : 1);
    }
    // After the frame, not before it: the falling edge keeps its pace, and a
    // frame that lights keys after a dark one (a sound's start) is not held
    // back. Taken without the layout lock: a keyboard change on the main
    // thread must not wait for it.
    if (falling)
        QThread::msleep(kFallPauseMs);
}

void DazzlingRock::paintRings(double level)
{
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        paint(int(level));
    }
    sendFrame(frame, device);
    blink = !blink;
}

DazzlingRock::Colour DazzlingRock::ringColour(int ring) const
{
    if (!mixedColour)
        return {effectColour[0], effectColour[1], effectColour[2]};
    const QColor c = paletteColour(quint8(isWireless(device) ? 0 : ring));
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

void DazzlingRock::paint(int lit)
{
    std::memset(frame, 0, sizeof frame);
    for (int a = 0; a < lit && a < rings.size(); ++a) {
        frame[0] = kMarkA;
        frame[1] = kMarkB;
        Colour colour = ringColour(a);
        if (a == lit - 1) {
            if (lit == 1 && !blink) {
                for (uint8_t &byte : colour.rgb)
                    byte = uint8_t(int(byte * kBlinkFactor));
            } else {
                colour = {{255, 255, 255}};
            }
        }
        for (qint16 offset : rings[a]) {
            if (!keyInFrame(offset))
                continue;
            std::memcpy(frame + offset, colour.rgb, 3);
        }
    }
}
