#include "lighting/EngineSettings.h"

#include "audio/PacketEngine.h"
#include "base/Settings.h"

#include <QSettings>
#include <algorithm>

namespace {

const char *const kEngineGainKey = "AudioParam/DB";
const char *const kEngineColorTypeKey = "AudioParam/Colortyp";
constexpr int kEnginePaletteCount = 21;

} // namespace

void setEngineGain(PacketEngine &engine, const QString &text)
{
    const int gain = std::max(0, text.toInt());
    engine.setGain(gain);
    storeSetting(kEngineGainKey, gain);
}

void setEngineColorType(PacketEngine &engine, const QString &text)
{
    const int type = text.toInt();
    engine.setColorType(type);
    storeSetting(kEngineColorTypeKey, type);
}

void restoreEngineSettings(PacketEngine &engine)
{
    auto settings = openDataSettings();
    if (!settings)
        return;
    if (settings->contains(kEngineGainKey))
        engine.setGain(std::max(0, settings->value(kEngineGainKey).toInt()));
    if (settings->contains(kEngineColorTypeKey)) {
        const int type = settings->value(kEngineColorTypeKey).toInt();
        if (type >= 0 && type < kEnginePaletteCount)
            engine.setColorType(type);
    }
}
