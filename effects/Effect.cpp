#include "effects/Effect.h"

#include "effects/Brightness.h"
#include "effects/Sensitivity.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cstring>

// The hand-tuned hue wheel: blue, cyan, green, yellow, red, magenta and back
// to blue in uneven steps.
static const uint32_t kWheel[Effect::kPaletteSize] = {
    // clang-format off
    0x0005FF, 0x0011FF, 0x001DFF, 0x0030FF, 0x0041FF, 0x0055FF, 0x0069FF, 0x007FFF,
    0x0089FF, 0x0094FF, 0x00A1FF, 0x00ABFF, 0x00B6FF, 0x00C0FF, 0x00CAFF, 0x00D3FF,
    0x00DCFF, 0x00E5FF, 0x00EDFF, 0x00F3FF, 0x00FAFF, 0x00FFFF, 0x00FFFA, 0x00FFF6,
    0x00FFEE, 0x00FFE7, 0x00FFDF, 0x00FFD6, 0x00FFCD, 0x00FFC3, 0x00FFBA, 0x00FFAF,
    0x00FFA5, 0x00FF99, 0x00FF8F, 0x00FF82, 0x00FF72, 0x00FF5D, 0x00FF49, 0x00FF36,
    0x00FF25, 0x00FF15, 0x00FF08, 0x00FF00, 0x0BFF00, 0x16FF00, 0x24FF00, 0x34FF00,
    0x46FF00, 0x57FF00, 0x6AFF00, 0x7EFF00, 0x88FF00, 0x90FF00, 0x98FF00, 0x9FFF00,
    0xA8FF00, 0xB0FF00, 0xB7FF00, 0xC0FF00, 0xC6FF00, 0xCEFF00, 0xD4FF00, 0xDCFF00,
    0xE1FF00, 0xE7FF00, 0xEDFF00, 0xF3FF00, 0xF7FF00, 0xFBFF00, 0xFFFF00, 0xFFF900,
    0xFFF200, 0xFFEC00, 0xFFE100, 0xFFD700, 0xFFCE00, 0xFFC300, 0xFFB700, 0xFFAA00,
    0xFF9F00, 0xFF9100, 0xFF8400, 0xFF6900, 0xFF4400, 0xFF2200, 0xFF0A00, 0xFF0005,
    0xFF0011, 0xFF001E, 0xFF0032, 0xFF0045, 0xFF005B, 0xFF0071, 0xFF0083, 0xFF008E,
    0xFF009B, 0xFF00A5, 0xFF00B1, 0xFF00BD, 0xFF00C7, 0xFF00D1, 0xFF00DB, 0xFF00E5,
    0xFF00EC, 0xFF00F3, 0xFF00FA, 0xFF00FF, 0xFA00FF, 0xF300FF, 0xED00FF, 0xE400FF,
    0xDC00FF, 0xD100FF, 0xC800FF, 0xBD00FF, 0xB200FF, 0xA800FF, 0x9E00FF, 0x8F00FF,
    0x8300FF, 0x6F00FF, 0x5A00FF, 0x4500FF, 0x3200FF, 0x1F00FF, 0x1000FF, 0x0500FF,
    // clang-format on
};

Effect::Effect()
{
    amdPacing = isAmdProcessor();
}

Effect::~Effect()
{
    aliveMark = 0;
}

void Effect::setEffectColour(const QColor &colour)
{
    effectColour[0] = uint8_t(colour.red());
    effectColour[1] = uint8_t(colour.green());
    effectColour[2] = uint8_t(colour.blue());
}

void Effect::setMixedColour(bool on)
{
    mixedColour = on;
}

void Effect::setSensitivity(int value)
{
    sensitivity_ = clampSensitivity(value);
}

float Effect::analysisScale() const
{
    return levelScale(sensitivity_);
}

void Effect::drawFrame(const float *, quint8, KeyboardRecord *, float) {}

void Effect::setFrameSink(std::shared_ptr<FrameSink> replacement)
{
    std::atomic_store(&sink, std::move(replacement));
}

std::shared_ptr<FrameSink> Effect::frameSink() const
{
    return std::atomic_load(&sink);
}

void Effect::publish(const uint8_t *frame)
{
    if (const std::shared_ptr<FrameSink> to = frameSink())
        to->frameReady(frame, kFrameSize);
}

// Every lit frame passes here on its way to the page and to the keyboard, in
// that order.
void Effect::sendFrame(uint8_t *frame, KeyboardRecord *Hid)
{
    if (!frame || !Hid)
        return;
    // The user's brightness is applied here, once for the keyboard and the
    // page alike, on a copy: effects keep their own frame at full strength.
    uint8_t dimmed[kFrameSize];
    const int brightness = frameBrightness();
    if (brightness < kFullBrightness) {
        std::memcpy(dimmed, frame, kFrameSize);
        applyBrightness(dimmed, brightness);
        frame = dimmed;
    }
    publish(frame);
    writeFrameReports(Hid, frame, amdPacing);
}

// What the page gets when a keyboard behind the wireless receiver is darkened.
static const struct ClearFrame {
    uint8_t bytes[kFrameSize] = {'c', 'l', 'e', 'a', 'r'};
} kClearFrame;

void Effect::clearKeyboard()
{
    KeyboardRecord *record = device;
    if (!record)
        return;
    // Darkening goes the way of the lit frames: a cabled keyboard gets the
    // dark frame in whatever feature report length it has.
    if (!isWireless(record)) {
        uint8_t dark[kFrameSize] = {};
        sendFrame(dark, record);
    } else {
        writeWirelessClearReport(record);
        publish(kClearFrame.bytes);
    }
}

uint32_t Effect::wheelColour(int index)
{
    return kWheel[index];
}

void Effect::buildPalette()
{
    palette.reserve(palette.size() + kPaletteSize);
    for (uint32_t rgb : kWheel)
        palette.append(QColor::fromRgb(QRgb(rgb)));
}

QColor Effect::paletteColour(quint8 index) const
{
    return index < palette.size() ? palette[index] : QColor();
}

void Effect::rotatePalette(quint8 n)
{
    if (palette.isEmpty())
        return;
    const int run = std::min<int>(n, palette.size());
    std::rotate(palette.begin(), palette.begin() + run, palette.end());
}

void Effect::holdDevice(const KeyboardRecordPtr &record)
{
    if (record && record.get() == device)
        deviceHolder = record;
}

void disposeEffect(Effect *effect)
{
    if (!effect)
        return;
    effect->aliveMark = 0;
    auto finish = [effect] {
        effect->releaseLayout();
        delete effect;
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        finish();
    else
        QMetaObject::invokeMethod(app, finish, Qt::QueuedConnection);
}
