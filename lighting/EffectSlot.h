#pragma once

// The effect that the capture thread hands to the draw thread. The main
// thread replaces it at any time; a replaced effect lives on exactly as long
// as a frame still holds it. The slot also remembers the effect whose frame
// the keyboard shows, so that the keys can be darkened when capture ends or
// the output is muted. Any thread.

#include <memory>
#include <mutex>

class Effect;
class FrameSink;

class EffectSlot
{
public:
    // Where the frames of every effect placed from now on go besides the keyboard.
    void setFrameSink(std::shared_ptr<FrameSink> sink);
    std::shared_ptr<FrameSink> frameSink() const;
    // Gives the effect (null: none) the frame sink and makes it current.
    void replace(std::shared_ptr<Effect> effect);
    std::shared_ptr<Effect> current() const;
    // The current effect for the next frame, remembered as the last drawn.
    std::shared_ptr<Effect> takeForFrame();
    std::shared_ptr<Effect> lastDrawn() const;
    // The last drawn effect, forgotten here: its keys are being darkened.
    std::shared_ptr<Effect> releaseLastDrawn();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Effect> effect_;
    std::shared_ptr<Effect> lastDrawn_;
    std::shared_ptr<FrameSink> sink_;
};
