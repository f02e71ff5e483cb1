#pragma once

// What the draw thread draws: one frame of a job (the effect in use) for the
// current keyboard, from a copy of the audio analysis. The draw thread knows
// jobs only through this interface, so the keyboard layer needs nothing of the
// effects or the audio layer above it.
//
// Threads: every call comes from the draw thread, or from the capture thread
// drawing a frame itself (DrawThread::drawHere), one frame at a time.

#include "device/KeyboardRecord.h"

#include <QtGlobal>

// Copy of the analysis outputs a frame is drawn from: the signal level and up
// to 20 band levels, bandCount of them valid.
struct DrawInput {
    float signalLevel = 0.0f;
    float bandLevels[20] = {};
    quint8 bandCount = 0;
};

class DrawJob
{
public:
    virtual ~DrawJob() = default;
    // False once the job is being disposed of: it is then not drawn.
    virtual bool isDrawable() const = 0;
    virtual int effectType() = 0;
    // Paints one frame and sends it. bands/count: the band levels; Hid: the
    // open keyboard; Indb: ten times the signal level.
    virtual void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) = 0;
    // Darkens the keyboard of the last frame.
    virtual void clearKeyboard() = 0;
    // Shows what silence looks like on `record` (the idle look); dark keys
    // unless the job has a look of its own.
    virtual void showIdle(KeyboardRecord *record)
    {
        (void)record;
        clearKeyboard();
    }
    // Keeps the record of the frame just drawn alive as long as the job may
    // still reach it.
    virtual void holdDevice(const KeyboardRecordPtr &record) = 0;
    // What the band levels and the signal level are multiplied by before
    // drawFrame gets them (the job's sensitivity); 1 leaves them as they are.
    virtual float analysisScale() const { return 1.0f; }
};
