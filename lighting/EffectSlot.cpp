/*
 * Each method works on shared pointers under one mutex, so a caller keeps the effect it got even
 * if the main thread replaces it a moment later.
 */
#include "lighting/EffectSlot.h"

#include "effects/Effect.h"

#include <utility>

void EffectSlot::setFrameSink(std::shared_ptr<FrameSink> sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

std::shared_ptr<FrameSink> EffectSlot::frameSink() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
}

void EffectSlot::replace(std::shared_ptr<Effect> effect)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (effect)
        effect->setFrameSink(sink_);
    effect_ = std::move(effect);
}

std::shared_ptr<Effect> EffectSlot::current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return effect_;
}

std::shared_ptr<Effect> EffectSlot::takeForFrame()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With no current effect, lastDrawn_ is left alone, because the effect drawn before it may
    // still have keys to darken.
    if (effect_)
        lastDrawn_ = effect_;
    return effect_;
}

std::shared_ptr<Effect> EffectSlot::lastDrawn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDrawn_;
}

std::shared_ptr<Effect> EffectSlot::releaseLastDrawn()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The move leaves lastDrawn_ null, so a second call returns null until takeForFrame() records
    // an effect again.
    return std::move(lastDrawn_);
}
