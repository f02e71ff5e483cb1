/*
 * Builds the controller that clients see from a model's key grid and the current lighting state.
 * readKeyLayout numbers the LEDs and records each one's frame offset, name and matrix cell;
 * describeKeyboard then combines that layout with KeyboardFacts into modes, one zone, LEDs and
 * colours. The LED index ties these together: the same number selects an entry in offsets, names,
 * leds and colours and is what the matrix stores. colourAt and putColour convert between frame
 * bytes and packed colours.
 */
#include "openrgb/KeyboardController.h"

#include "base/AppInfo.h"
#include "effects/LayoutFile.h"
#include "openrgb/KeyNames.h"

#include <QHash>
#include <QSet>

namespace sdk {

namespace {

constexpr int kFrameBytes = 520;

// Speed, colour limits and flags keep their zero defaults, so a caller sets only what its mode
// offers. The name is copied, so a temporary buffer will do.
Mode plainMode(const char *name, int32_t value)
{
    Mode m;
    m.name = name;
    m.value = value;
    m.brightnessMin = 0;
    m.brightnessMax = 100;
    return m;
}

} // namespace

KeyLayout readKeyLayout(const QString &code)
{
    KeyLayout layout;
    layout.code = code;
    const auto reader = openLayout(code);
    if (!reader)
        return layout;
    const LayoutSection rows = readSignedSection(*reader, "Key_Columns");
    uint32_t width = 0;
    // The longest row sets the width; cells that shorter rows lack stay kNoLed.
    for (const KeyGroup &row : rows)
        width = std::max<uint32_t>(width, uint32_t(row.size()));
    layout.height = uint32_t(rows.size());
    layout.width = width;
    layout.matrix.fill(kNoLed, int(layout.height * width));
    QSet<int> seen;
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows[r].size(); ++c) {
            const int offset = rows[r][c];
            // Offsets outside the key bytes light nothing.
            if (offset < 8 || offset + 2 >= kFrameBytes || seen.contains(offset))
                continue;
            seen.insert(offset);
            // The size before the append is the index the new LED gets. With a width of 17, row 1,
            // column 2 is cell 19. The matrix entry must be written before offsets grows.
            layout.matrix[r * int(width) + c] = uint32_t(layout.offsets.size());
            layout.offsets.append(offset);
            layout.names.append(keyName(code, r, c));
        }
    }
    return layout;
}

QByteArray effectName(int type)
{
    static const QHash<int, const char *> names = {
        {168, "Dance Soft"},
        {169, "Dazzling Rock"},
        {170, "Clouds Rise and Snow Fly"},
        {171, "Light Field Change"},
        {172, "Gurgling Stream"},
        {173, "Blooming Passion"},
        {174, "Sine"},
        {175, "Gurgling Stream (peaks)"},
        {428, "Dynamic Spectrum"},
    };
    const char *name = names.value(type, nullptr);
    return name ? QByteArray(name) : QByteArray();
}

QByteArray modelName(const QString &code)
{
    static const QHash<QString, const char *> names = {
        {"0f00000000e7", "Reference model"},
        {"0a0000011087", "Tenkeyless, 87 keys"},
        {"0f0000011088", "Tenkeyless with knob column"},
        {"0a0000011096", "96 % (one column of seven keys)"},
        {"0f0000011098", "96 %"},
        {"0a0000011104", "Full size, 104 keys"},
        {"0f0000011108", "Full-size ISO"},
        {"0a0000011061", "65 %, no function row"},
        {"0f0000011187", "Tenkeyless"},
    };
    const char *name = names.value(code, nullptr);
    return name ? QByteArray(name) : ("Keyboard " + code.toLatin1());
}

// Red comes first in the frame and ends up lowest: bytes 10 20 30 (hex) give 0x00302010. The
// caller must keep offset + 2 inside the frame, as the offsets from readKeyLayout do.
uint32_t colourAt(const uint8_t *frame, int offset)
{
    return uint32_t(frame[offset]) | uint32_t(frame[offset + 1]) << 8 |
           uint32_t(frame[offset + 2]) << 16;
}

// Inverse of colourAt; the top byte of the colour is dropped. The same limit on offset applies.
void putColour(uint8_t *frame, int offset, uint32_t colour)
{
    frame[offset] = uint8_t(colour);
    frame[offset + 1] = uint8_t(colour >> 8);
    frame[offset + 2] = uint8_t(colour >> 16);
}

Controller describeKeyboard(const KeyLayout &layout, const KeyboardFacts &facts)
{
    Controller c;
    c.name = modelName(facts.code);
    c.vendor = "Kyrex";
    c.description = "Keyboard lit to music by " + AppInfo::kAppName.toUtf8();
    if (!facts.productName.isEmpty())
        c.description += " (" + facts.productName + ")";
    c.version = AppInfo::kVersion.toUtf8();
    c.serial = facts.code.toLatin1();
    // The ids are padded to four hex digits, so 0x1a shows as 001a.
    c.location = QStringLiteral("HID %1 %2:%3")
                     .arg(facts.wireless ? "wireless receiver" : "cable")
                     .arg(facts.vid, 4, 16, QChar('0'))
                     .arg(facts.pid, 4, 16, QChar('0'))
                     .toUtf8();

    Mode direct = plainMode("Direct", kDirectMode);
    direct.flags = kModeHasPerLedColour | kModeHasBrightness;
    direct.colourMode = kColourModePerLed;
    Mode still = plainMode("Static", kStaticMode);
    still.flags = kModeHasModeSpecificColour | kModeHasBrightness | kModeManualSave;
    // Equal limits tell the client that this mode takes exactly one colour.
    still.coloursMin = still.coloursMax = 1;
    still.colourMode = kColourModeSpecific;
    still.colours = {facts.staticColour};
    Mode off = plainMode("Off", kOffMode);
    off.flags = kModeManualSave;
    // The order must match kDirectMode, kStaticMode and kOffMode, since activeMode is an index
    // into this list. Music modes follow: effects 168 and 428 get indices 3 and 4 but carry 168
    // and 428 as their values.
    c.modes = {direct, still, off};
    for (int type : facts.effects) {
        QByteArray name = effectName(type);
        if (name.isEmpty())
            name = "Effect " + QByteArray::number(type);
        Mode music = plainMode(name.constData(), type);
        music.flags = kModeHasBrightness | kModeManualSave;
        c.modes.append(music);
    }
    // There is one brightness for the whole keyboard, so every mode reports it; the loop runs
    // after the music modes are added to reach them too.
    for (Mode &m : c.modes)
        m.brightness = uint32_t(facts.brightness);
    c.activeMode = facts.activeMode;

    Zone zone;
    zone.name = "Keyboard";
    zone.type = kZoneTypeMatrix;
    zone.height = layout.height;
    zone.width = layout.width;
    zone.matrix = layout.matrix;
    zone.ledCount = uint32_t(layout.offsets.size());
    c.zones = {zone};
    // Relies on names and offsets having equal length, which readKeyLayout ensures by appending to
    // both together.
    for (int i = 0; i < layout.offsets.size(); ++i) {
        c.leds.append({layout.names[i], uint32_t(i)});
        c.colours.append(colourAt(facts.frame.data(), layout.offsets[i]));
    }
    return c;
}

} // namespace sdk
