/*
 * Hands out the SpectrumEngine instance through the PacketEngine interface alone.
 */
#include "audio/PacketEngine.h"

#include "audio/SpectrumEngine.h"

PacketEngine *spectrumEngine()
{
    return SpectrumEngine::instance();
}
