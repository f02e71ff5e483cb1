#include "effects/QAudioEffctBass.h"
#include "effects/QAudio_Dynamic_Spectrum.h"
#include "effects/QAudion_The_Gurgling_Stream.h"

// Effect types of the page's "Mode". Types whose effect is not part of the
// program yet give no effect, like unknown types.
static QAudioEffctBass *newEffect(quint16 type)
{
    switch (type) {
    case 172:
        return new QAudion_The_Gurgling_Stream;
    case 175: {
        auto *effect = new QAudion_The_Gurgling_Stream;
        effect->peakOnly = true;
        return effect;
    }
    case 428:
        return new QAudio_Dynamic_Spectrum;
    case 169: // Dazzling Rock
    case 170: // Clouds Rise and Snow Fly
    case 173: // Blooming Passion
    case 171: // Light Field Change
    case 168: // Dance Soft
    case 174: // Sine
    default:
        return nullptr;
    }
}

std::shared_ptr<QAudioEffctBass> createEffect(quint16 type)
{
    QAudioEffctBass *raw = newEffect(type);
    if (!raw)
        return nullptr;
    std::shared_ptr<QAudioEffctBass> effect(raw, disposeEffect);
    effect->initLayout();
    return effect;
}
