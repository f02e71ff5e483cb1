#include "lighting/EngineSettings.h"

#include "audio/PacketEngine.h"
#include "base/Settings.h"

#include <QSettings>
#include <algorithm>

namespace {

const char *const kEngineGainKey = "AudioParam/DB";
const char *const kEngineColorTypeKey = "AudioParam/Colortyp";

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
    const bool gain = settings->contains(kEngineGainKey);
    const bool type = settings->contains(kEngineColorTypeKey);
    settings.reset();
    // Checked (and a bad value logged) where the page reads them too, so the
    // engine runs with what the page is told.
    if (gain || type) {
        const AudioParams params = readAudioParams();
        if (gain)
            engine.setGain(params.db);
        if (type)
            engine.setColorType(params.colorType);
    }
}
