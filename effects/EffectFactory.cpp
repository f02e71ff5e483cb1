#include "effects/Effect.h"
#include "effects/DanceSoft.h"
#include "effects/DynamicSpectrum.h"
#include "effects/SineWaves.h"
#include "effects/BloomingPassion.h"
#include "effects/CloudsRiseAndSnowFly.h"
#include "effects/DazzlingRock.h"
#include "effects/LightFieldChange.h"
#include "effects/GurglingStream.h"
#include "effects/Sensitivity.h"

// Effect types of the page's "Mode". Types whose effect is not part of the
// program yet give no effect, like unknown types.
static Effect *newEffect(quint16 type)
{
    switch (type) {
    case 169:
        return new DazzlingRock;
    case 172:
        return new GurglingStream;
    case 168:
        return new DanceSoft;
    case 170:
        return new CloudsRiseAndSnowFly;
    case 171:
        return new LightFieldChange;
    case 174:
        return new SineWaves;
    case 175: {
        auto *effect = new GurglingStream;
        effect->peakOnly = true;
        return effect;
    }
    case 173:
        return new BloomingPassion;
    case 428:
        return new DynamicSpectrum;
    default:
        return nullptr;
    }
}

std::shared_ptr<Effect> createEffect(quint16 type)
{
    Effect *raw = newEffect(type);
    if (!raw)
        return nullptr;
    std::shared_ptr<Effect> effect(raw, disposeEffect);
    effect->initLayout();
    // Kept under the type the effect draws as (175 is 172 with peaks only).
    effect->setSensitivity(storedSensitivity(effect->effectType()));
    return effect;
}

int drawnEffectType(quint16 type)
{
    const std::unique_ptr<Effect> probe(newEffect(type));
    return probe ? probe->effectType() : 0;
}

bool canCreateEffect(quint16 type)
{
    // The factory itself is asked, so an effect counts as soon as it is built in.
    const std::unique_ptr<Effect> probe(newEffect(type));
    return probe != nullptr;
}
