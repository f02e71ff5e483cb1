#pragma once

// Where an effect's frames go besides the keyboard: the session gives every
// effect the page's upload hand-off. Effects know nothing of who listens.
//
// frameReady is called on the thread that draws (the draw thread, or the
// capture thread drawing a frame itself) inside sendFrame and clearKeyboard,
// once per frame, with the 520 bytes as the effect handed them over (before
// the cabled report header is written into bytes 0-7). The bytes are lent for
// the length of the call: a sink copies what it keeps, never waits for
// another thread's work, and allocates nothing per frame in the program's own
// sink.

#include <cstdint>

class FrameSink
{
public:
    virtual ~FrameSink() = default;
    virtual void frameReady(const uint8_t *frame, int size) = 0;
};
