#pragma once

// The idle look: what every effect shows while the music is silent, in place
// of dark keys. "Dark" (the default) darkens them as silence always did;
// "Static" lights every key in one colour; "Breathing" lets that colour rise
// and fall slowly. The colour is the effect's own unless the user picked one,
// scaled by the idle brightness (and then, like every frame, by the lighting
// brightness on its way out).
//
// Kept in data.ini as "AudioParam/IdleLook" ("Dark", "Static" or
// "Breathing"), "AudioParam/IdleColour" ("#rrggbb", absent or empty: the
// effect's colour) and "AudioParam/IdleBrightness" (0-100), read once at first
// use; a value there that cannot be read makes the look "Dark", with one log
// line. Safe from any thread.

#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>

struct IdleLook {
    enum Kind { Dark, Static, Breathing };
    Kind kind = Dark;
    QColor colour; // invalid: the effect's colour
    int brightness = 50;

    bool operator==(const IdleLook &o) const
    {
        return kind == o.kind && colour == o.colour && brightness == o.brightness;
    }
};

// How often a breathing look is redrawn, and the length of one breath.
constexpr int kBreathStepMs = 40;
constexpr int kBreathPeriodMs = 4000;

QString idleLookName(IdleLook::Kind kind);
std::optional<IdleLook::Kind> readIdleLookName(const QString &text);
// "#rrggbb" exactly (either letter case); nothing otherwise.
std::optional<QColor> readIdleColour(const QString &text);

// The look in force.
IdleLook idleLook();
// Sets it and stores it in data.ini.
void setIdleLook(const IdleLook &look);
// Reads the stored look again (start-up and tests).
void reloadIdleLook();

// Paints every key slot of a 520-byte frame in the look's colour (`effect`
// when the look has none) at its brightness, marked as a frame of one colour
// (byte 519); a breathing look is taken at `elapsedMs` into its breath. The
// header bytes are left alone. A dark look paints black.
void paintIdleFrame(uint8_t *frame, const IdleLook &look, const QColor &effect, int64_t elapsedMs);
