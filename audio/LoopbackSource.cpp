/*
 * Chooses where audio comes from at the moment a backend is created: demo mode wins over the
 * environment variable, which wins over platform capture, so useDemoAudio must run first to count.
 */
#include "audio/LoopbackBackend.h"

#include <cstdlib>
#include <string>

namespace {

bool g_demo = false;
std::string g_demoTrack;

} // namespace

void useDemoAudio(const std::string &trackPath)
{
    g_demo = true;
    g_demoTrack = trackPath;
}

std::unique_ptr<LoopbackBackend> createLoopbackBackend()
{
    if (g_demo) {
        if (g_demoTrack.empty())
            return createGeneratedLoopbackBackend();
        return createFileLoopbackBackend(g_demoTrack, true);
    }
    const char *source = std::getenv("KYREX_AUDIO_SOURCE");
    const std::string prefix = "file:";
    // Searching from position 0 matches only a leading prefix: file:a.wav gives a.wav.
    if (source && std::string(source).rfind(prefix, 0) == 0)
        return createFileLoopbackBackend(std::string(source).substr(prefix.size()));
    return createPlatformLoopbackBackend();
}
