#pragma once

#include <atomic>

// Whether an outside client drives the keys now: from the moment its first
// frame is about to go out until control is back with the music and the keys
// were darkened. KeyControl sets it; the draw thread and the capture read it
// so that no music frame is painted over the client's. Any thread.
inline std::atomic<bool> &clientDrivesKeys()
{
    static std::atomic<bool> drives{false};
    return drives;
}
