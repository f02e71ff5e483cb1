/*
 * Keeps one idle look for the whole process and paints frames from it. The look is loaded from the
 * settings at first use, then served from memory; setting it changes the memory copy first and the
 * stored one after. Painting uses only its arguments, so the caller passes in the look, the
 * effect's colour and the time.
 */
#include "effects/IdleLook.h"

#include "base/Settings.h"
#include "device/LightingReports.h"

#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

const char *const kLookKey = "AudioParam/IdleLook";
const char *const kColourKey = "AudioParam/IdleColour";
const char *const kBrightnessKey = "AudioParam/IdleBrightness";
constexpr int kFirstKeyByte = 8;
constexpr int kKeySlots = 170;
// The lowest point of a breath, as a share of the full colour: the keys never
// go quite dark, so the look is not taken for silence's dark keys.
constexpr double kBreathFloor = 0.08;
constexpr double kPi = 3.14159265358979323846;

// Guards g_look and g_loaded together; loadLocked expects its caller to hold it.
std::mutex g_lock;
IdleLook g_look;
bool g_loaded = false;

// A brightness of 0 to 100 written as a whole number.
std::optional<int> readPercent(const QVariant &value)
{
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok);
    if (!ok || n < 0 || n > 100)
        return std::nullopt;
    return n;
}

IdleLook readStored()
{
    // This untouched default is returned on any failure, while values gather in a second object,
    // so a bad colour or brightness never leaves a half-read look.
    IdleLook look;
    auto settings = openDataSettings();
    if (!settings || !settings->contains(kLookKey))
        return look;
    const QString name = settings->value(kLookKey).toString();
    const auto kind = readIdleLookName(name);
    if (!kind) {
        writeLog("AudioParam/IdleLook 无法识别, 按 Dark 处理: " + name.left(40));
        return look;
    }
    IdleLook read;
    read.kind = *kind;
    const QString colour = settings->value(kColourKey).toString().trimmed();
    // An empty colour is valid and leaves the field invalid, which paintIdleFrame takes as the
    // effect's own.
    if (!colour.isEmpty()) {
        const auto parsed = readIdleColour(colour);
        if (!parsed) {
            writeLog("AudioParam/IdleColour 无法识别, 按 Dark 处理: " + colour.left(40));
            return look;
        }
        read.colour = *parsed;
    }
    if (settings->contains(kBrightnessKey)) {
        const auto percent = readPercent(settings->value(kBrightnessKey));
        if (!percent) {
            writeLog("AudioParam/IdleBrightness 无法识别, 按 Dark 处理: " +
                     settings->value(kBrightnessKey).toString().left(40));
            return look;
        }
        read.brightness = *percent;
    }
    return read;
}

void loadLocked()
{
    if (g_loaded)
        return;
    // Set whatever readStored finds, so an unreadable value is logged once and not at every call
    // of idleLook.
    g_loaded = true;
    g_look = readStored();
}

uint8_t scaled(int component, double share)
{
    return uint8_t(std::clamp(std::lround(component * share), 0L, 255L));
}

} // namespace

QString idleLookName(IdleLook::Kind kind)
{
    switch (kind) {
    case IdleLook::Static: return QStringLiteral("Static");
    case IdleLook::Breathing: return QStringLiteral("Breathing");
    case IdleLook::Dark: break;
    }
    return QStringLiteral("Dark");
}

std::optional<IdleLook::Kind> readIdleLookName(const QString &text)
{
    const QString name = text.trimmed();
    // Comparing with idleLookName keeps reading and writing on the same spelling; letter case
    // counts, blanks around the name do not.
    for (IdleLook::Kind kind : {IdleLook::Dark, IdleLook::Static, IdleLook::Breathing})
        if (name == idleLookName(kind))
            return kind;
    return std::nullopt;
}

std::optional<QColor> readIdleColour(const QString &text)
{
    static const QRegularExpression form("^#[0-9A-Fa-f]{6}$");
    // QColor alone would also accept names such as "red" and short forms such as "#fff".
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QColor(text);
}

IdleLook idleLook()
{
    std::lock_guard<std::mutex> locker(g_lock);
    loadLocked();
    return g_look;
}

void setIdleLook(const IdleLook &look)
{
    {
        std::lock_guard<std::mutex> locker(g_lock);
        // Without this the next idleLook would load the stored look over the new one.
        g_loaded = true;
        g_look = look;
        g_look.brightness = std::clamp(look.brightness, 0, 100);
    }
    // The lock is released by now, so threads asking for the look do not wait for the file. If the
    // store cannot be opened, the new look still holds in memory.
    auto settings = openDataSettings();
    if (!settings)
        return;
    settings->setValue(kLookKey, idleLookName(look.kind));
    settings->setValue(kColourKey, look.colour.isValid() ? look.colour.name() : QString());
    // readPercent rejects anything outside 0 to 100, so an unclamped value would read back as a
    // Dark look.
    settings->setValue(kBrightnessKey, std::clamp(look.brightness, 0, 100));
    saveSettings(*settings);
}

void reloadIdleLook()
{
    std::lock_guard<std::mutex> locker(g_lock);
    g_loaded = false;
    loadLocked();
}

void paintIdleFrame(uint8_t *frame, const IdleLook &look, const QColor &effect, int64_t elapsedMs)
{
    double share = look.kind == IdleLook::Dark ? 0.0 : look.brightness / 100.0;
    if (look.kind == IdleLook::Breathing) {
        // At 1000 ms the phase is 0.25, rise is 0.5 and the factor 0.08 + 0.92 * 0.5 = 0.54. With
        // brightness 50 the share is 0.27, and a component of 200 becomes 54.
        const double phase = double(elapsedMs % kBreathPeriodMs) / kBreathPeriodMs;
        const double rise = 0.5 - 0.5 * std::cos(2.0 * kPi * phase);
        share *= kBreathFloor + (1.0 - kBreathFloor) * rise;
    }
    const QColor colour = look.colour.isValid() ? look.colour : effect;
    const uint8_t r = scaled(colour.red(), share);
    const uint8_t g = scaled(colour.green(), share);
    const uint8_t b = scaled(colour.blue(), share);
    // The slots cover bytes 8 to 517, clear of the header and the marker byte.
    for (int slot = 0; slot < kKeySlots; ++slot) {
        uint8_t *key = frame + kFirstKeyByte + 3 * slot;
        key[0] = r;
        key[1] = g;
        key[2] = b;
    }
    frame[kFrameSize - 1] = 0xFF;
}
