#include "effects/BloomingPassion.h"

#include "effects/BarMath.h"

#include <QThread>
#include <algorithm>
#include <cstring>

// One pattern: pieces that do not fit a signed 16-bit offset are dropped.
static LayoutSection readPattern(const QString &text)
{
    LayoutSection pattern = splitRings(text);
    for (KeyGroup &ring : pattern)
        ring.erase(std::remove_if(ring.begin(), ring.end(), [](qint16 o) { return o < 0; }),
                   ring.end());
    return pattern;
}

void BloomingPassion::initLayout()
{
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        frameCounter = 0;
        buildPalette();
    }
    auto reader = openCurrentLayout();
    if (!reader)
        return;
    const int count = groupCount(*reader, "Blooming_passion");
    QVector<LayoutSection> read;
    for (int i = 1; i <= count; ++i)
        read.append(readPattern(readText(*reader, "Blooming_passion", i)));

    std::lock_guard<std::mutex> locker(layoutLock);
    for (const LayoutSection &pattern : read) {
        levelModulus = quint8(std::min<int>(levelModulus, pattern.size()));
        patterns.push_back(pattern);
        layoutSections.append(pattern);
    }
    // Twice the wheel: the colours and their order are those of one wheel.
    buildPalette();
    layoutReady = true;
}

void BloomingPassion::releaseLayout()
{
    std::lock_guard<std::mutex> locker(layoutLock);
    palette.clear();
    layoutSections.clear();
    patterns.clear();
}

void BloomingPassion::drawFrame(const float *, quint8 count, KeyboardRecord *Hid, float Indb)
{
    device = Hid;
    if (count == 0) {
        clearKeyboard();
        QThread::msleep(kSilencePauseMs);
        return;
    }
    bool empty = false;
    double level = 0.0;
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        if (!layoutReady)
            return;
        empty = layoutSections.isEmpty();
        if (!empty) {
            const bool wireless = isWireless(Hid);
            const quint8 n = wireless ? kWirelessModulus : levelModulus;
            // A modulus of 0 has nothing to count with: nothing is lit.
            if (n != 0) {
                const double target = fitLevel(double(Indb), n);
                level = bloomLevel > target ? bloomLevel - 1 : bloomLevel + 1;
            }
            if (mixedColour)
                rotatePalette(wireless ? 60 : 10);
            nextPatternWhenDue();
            paint(level);
            bloomLevel = level;
        }
    }
    if (empty)
        clearKeyboard();
    else
        sendFrame(frame, device);
}

void BloomingPassion::paintBloom(double level)
{
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        paint(level);
    }
    sendFrame(frame, device);
}

void BloomingPassion::nextPatternWhenDue()
{
    // The queue turns before a pattern is taken, so the first pattern shown
    // is the file's second. It is taken at the first frame: waiting 31
    // frames for it left the first sound after the effect was chosen on dark
    // keys for about 200 ms.
    const bool due = frameCounter >= kFramesPerPattern || currentRings.isEmpty();
    if (due && !patterns.empty()) {
        patterns.push_back(std::move(patterns.front()));
        patterns.pop_front();
        currentRings = patterns.front();
        frameCounter = 0;
    }
    ++frameCounter;
}

BloomingPassion::Colour BloomingPassion::ringColour(int ring) const
{
    if (!mixedColour)
        return {effectColour[0], effectColour[1], effectColour[2]};
    const QColor c = paletteColour(quint8(isWireless(device) ? 0 : ring));
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

void BloomingPassion::paint(double level)
{
    std::memset(frame, 0, sizeof frame);
    const int lit = int(level);
    const double fraction = level - lit;
    for (int i = 0; i < lit && i < currentRings.size(); ++i) {
        Colour colour = ringColour(i);
        // The outermost lit ring in grey; the fraction is 0 for the whole
        // levels that occur.
        if (i == lit - 1)
            for (uint8_t &byte : colour.rgb)
                byte = uint8_t(int(byte * fraction + kGrey));
        // Placeholders (0) fall outside the key bytes and are passed over.
        for (qint16 offset : currentRings[i])
            if (keyInFrame(offset))
                std::memcpy(frame + offset, colour.rgb, 3);
    }
}
