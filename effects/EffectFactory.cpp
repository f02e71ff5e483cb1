#include "effects/QAudioEffctBass.h"
#include "effects/QAudio_Dance_Soft.h"
#include "effects/QAudio_Dynamic_Spectrum.h"
#include "effects/QAudio_Sine.h"
#include "effects/QAudion_Blooming_Passion.h"
#include "effects/QAudion_Clouds_Rise_And_Snow_Fly.h"
#include "effects/QAudion_Dazzling_Rock.h"
#include "effects/QAudion_Light_Field_Change.h"
#include "effects/QAudion_The_Gurgling_Stream.h"
#include "effects/Sensitivity.h"

// Effect types of the page's "Mode". Types whose effect is not part of the
// program yet give no effect, like unknown types.
static QAudioEffctBass *newEffect(quint16 type)
{
    switch (type) {
    case 169:
        return new QAudion_Dazzling_Rock;
    case 172:
        return new QAudion_The_Gurgling_Stream;
    case 168:
        return new QAudio_Dance_Soft;
    case 170:
        return new QAudion_Clouds_Rise_And_Snow_Fly;
    case 171:
        return new QAudion_Light_Field_Change;
    case 174:
        return new QAudio_Sine;
    case 175: {
        auto *effect = new QAudion_The_Gurgling_Stream;
        effect->peakOnly = true;
        return effect;
    }
    case 173:
        return new QAudion_Blooming_Passion;
    case 428:
        return new QAudio_Dynamic_Spectrum;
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
    // Kept under the type the effect draws as (175 is 172 with peaks only).
    effect->setSensitivity(storedSensitivity(effect->effectType()));
    return effect;
}

int drawnEffectType(quint16 type)
{
    const std::unique_ptr<QAudioEffctBass> probe(newEffect(type));
    return probe ? probe->effectType() : 0;
}

bool canCreateEffect(quint16 type)
{
    // The factory itself is asked, so an effect counts as soon as it is built in.
    const std::unique_ptr<QAudioEffctBass> probe(newEffect(type));
    return probe != nullptr;
}
