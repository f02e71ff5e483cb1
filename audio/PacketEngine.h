#pragma once

// The display engine that runs instead of the plain packet read while the
// Dynamic Spectrum effect (type 428) is selected. Each tick drains every
// waiting packet of the source itself, hands each one to the capture object's
// processPacket (so the ordinary analysis stays current) and renders its
// picture. All calls but setGain/setColorType come from the capture object:
// reset and setSource under its control mutex, tick on the capture thread.

class LoopbackBackend;

class PacketEngine
{
public:
    virtual ~PacketEngine() = default;
    virtual void reset() = 0;
    // The open stream, borrowed; null when the stream has been closed.
    virtual void setSource(LoopbackBackend *source) = 0;
    virtual void tick() = 0;
    virtual void setGain(int gain) = 0;
    virtual void setColorType(int type) = 0;
};

// The program's single engine, created on first use; null while the program
// is built without one (type 428 is then captured like any other effect).
PacketEngine *spectrumEngine();
