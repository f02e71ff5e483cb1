/*
 * Turns text into the engine's gain and palette number, applies each and stores the number
 * applied, then feeds the stored numbers back through the same engine setters. The restore checks
 * each value separately, so a bad gain does not keep a good palette from coming back.
 */
#include "lighting/EngineSettings.h"

#include "audio/PacketEngine.h"
#include "base/Settings.h"

#include <QSettings>
#include <algorithm>

namespace {

const char *const kEngineGainKey = "AudioParam/DB";
const char *const kEngineColourSchemeKey = "AudioParam/Colortyp";

} // namespace

void setEngineGain(PacketEngine &engine, const QString &text)
{
    // toInt() gives 0 for text that is not a number, so both "-5" and "abc" apply and store 0,
    // while "12" stores 12.
    const int gain = std::max(0, text.toInt());
    engine.setGain(gain);
    storeSetting(kEngineGainKey, gain);
}

void setEngineColourScheme(PacketEngine &engine, const QString &text)
{
    const int scheme = text.toInt();
    engine.setColourScheme(scheme);
    storeSetting(kEngineColourSchemeKey, scheme);
}

void restoreEngineSettings(PacketEngine &engine)
{
    auto settings = openDataSettings();
    if (!settings)
        return;
    // A bad value leaves the engine's own default; whichever reader meets it
    // first says so, once.
    bool ok = false;
    if (settings->contains(kEngineGainKey)) {
        const int gain = savedInt(*settings, kEngineGainKey, &ok);
        if (ok && gain >= 0)
            engine.setGain(gain);
        else
            logUnusableSetting(kEngineGainKey, "默认值", settings->value(kEngineGainKey));
    }
    if (settings->contains(kEngineColourSchemeKey)) {
        const int scheme = savedInt(*settings, kEngineColourSchemeKey, &ok);
        // Palette numbers run from 0 to kColourSchemeCount - 1, so the count itself is already
        // refused.
        if (ok && scheme >= 0 && scheme < kColourSchemeCount)
            engine.setColourScheme(scheme);
        else
            logUnusableSetting(kEngineColourSchemeKey, "默认值",
                               settings->value(kEngineColourSchemeKey));
    }
}
