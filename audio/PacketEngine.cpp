// No display engine is linked in yet.
#include "audio/PacketEngine.h"

PacketEngine *spectrumEngine()
{
    return nullptr;
}
