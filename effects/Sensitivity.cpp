/*
 * Turns an effect's sensitivity into the numbers the effects work with, and keeps it in the
 * settings file. Conversions and storage alike pass the value through clampSensitivity, so one out
 * of range acts as the nearest end. Reading uses the same key per effect type that storing writes.
 */
#include "effects/Sensitivity.h"

#include "base/Settings.h"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <cmath>

namespace {

QString keyOf(int type)
{
    return QStringLiteral("Sensitivity/%1").arg(type);
}

// Steps of sensitivity that double (or halve) the levels.
constexpr double kStepsPerDoubling = 10.0;

} // namespace

bool isSensitivity(int value)
{
    return value >= kMinSensitivity && value <= kMaxSensitivity;
}

int clampSensitivity(int value)
{
    return std::clamp(value, kMinSensitivity, kMaxSensitivity);
}

float levelScale(int sensitivity)
{
    const int s = clampSensitivity(sensitivity);
    // 60 gives 2^1 = 2, 40 gives 0.5, and the ends 0 and 100 give 1/32 and 32.
    return float(std::exp2((s - kDefaultSensitivity) / kStepsPerDoubling));
}

LitShare litShareBounds(int sensitivity)
{
    const double s = clampSensitivity(sensitivity);
    // From 50 up the lower line starts at exactly 0.1 and 0.5, so the middle
    // setting steers as the effect always has.
    if (s >= kDefaultSensitivity) {
        // 75 gives up = 0.5, so the shares are 0.35 and 0.7.
        const double up = (s - kDefaultSensitivity) / (kMaxSensitivity - kDefaultSensitivity);
        return {0.1 + 0.5 * up, 0.5 + 0.4 * up};
    }
    const double down = s / kDefaultSensitivity;
    return {0.02 + 0.08 * down, 0.06 + 0.44 * down};
}

int storedSensitivity(int type)
{
    auto settings = openDataSettings();
    if (!settings)
        return kDefaultSensitivity;
    const QString key = keyOf(type);
    if (!settings->contains(key))
        return kDefaultSensitivity;
    bool ok = false;
    const int value = savedInt(*settings, key, &ok);
    const int used = ok ? clampSensitivity(value) : kDefaultSensitivity;
    // A stored 140 is used as 100 and logged; the corrected value is not stored here.
    if (!ok || used != value)
        logUnusableSetting(key, QString::number(used), settings->value(key));
    return used;
}

bool storeSensitivity(int type, int value)
{
    return storeSetting(keyOf(type), clampSensitivity(value));
}
