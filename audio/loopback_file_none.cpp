// Built instead of loopback_file.cpp where libsndfile is missing: the file
// source is not available, and a run that asks for it says so and captures
// the output device instead.
#include "audio/LoopbackBackend.h"

#include <cstdio>

std::unique_ptr<LoopbackBackend> createFileLoopbackBackend(const std::string &path, bool)
{
    std::fprintf(stderr,
                 "KYREX_AUDIO_SOURCE: this build has no audio file source (built without "
                 "libsndfile); %s is not played, the output device is captured instead\n",
                 path.c_str());
    return createPlatformLoopbackBackend();
}

bool audioFileReadable(const std::string &, std::string *reason)
{
    if (reason)
        *reason = "this build reads no audio files (built without libsndfile)";
    return false;
}
