#include "audio/LoopbackBackend.h"

#include <cstdlib>
#include <string>

std::unique_ptr<LoopbackBackend> createLoopbackBackend()
{
    const char *source = std::getenv("KYREX_AUDIO_SOURCE");
    const std::string prefix = "file:";
    if (source && std::string(source).rfind(prefix, 0) == 0)
        return createFileLoopbackBackend(std::string(source).substr(prefix.size()));
    return createPlatformLoopbackBackend();
}
