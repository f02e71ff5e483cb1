#pragma once

// The display engine that runs instead of the plain packet read while the
// Dynamic Spectrum effect (type 428) is selected. Each tick drains every
// waiting packet of the source itself, hands each one to the sink given to
// tick (the capture object's analysis, so its outputs stay current) and
// renders its picture. All calls but setGain/setColourScheme come from the
// capture object: reset and setSource under its control mutex while the
// capture thread is stopped, tick on the capture thread.

#include <cstdint>
#include <functional>

class LoopbackBackend;

// Receives each packet a tick drains while the packet is still held: its data
// and its frame count.
using PacketSink = std::function<void(const uint8_t *data, uint32_t frames)>;

class PacketEngine
{
public:
    virtual ~PacketEngine() = default;
    virtual void reset() = 0;
    // The open stream, borrowed; null when the stream has been closed.
    virtual void setSource(LoopbackBackend *source) = 0;
    // One step: drains the source, analyses, renders. True when the picture
    // may differ from the one before (false only when it surely does not), so
    // the keyboard is owed a frame even when no fresh packet came (the
    // picture fades out in silence).
    virtual bool tick(const PacketSink &analyse) = 0;
    // Input gain ("Db"); a negative gain counts as 0.
    virtual void setGain(int gain) = 0;
    // Colour scheme ("ColorTyp"); a number without a scheme keeps the colours.
    virtual void setColourScheme(int scheme) = 0;
};

// The program's single engine, created on first use and never destroyed.
PacketEngine *pictureEngine();
