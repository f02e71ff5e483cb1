#pragma once

// Dynamic Spectrum (type 428): the keyboard as a small window onto the
// picture engine's picture. Keyboard row i, column k takes the colour of the
// engine's cell (rowLevels[i], columnBins[k]); the band levels and the level
// the draw thread passes are not used, nor are the effect colour and the
// mixed-colour switch: the page picks the engine's palette instead.
//
// The first frame after creation darkens the keyboard; every later one shows
// the picture. After every picture the engine's gain is steered so that
// between a tenth and a half of the keys are lit: 100 down (never below 0)
// when more than half are lit, 100 up (never above 2000) when fewer than a
// tenth are. The effect's sensitivity moves those two shares (Sensitivity.h:
// a tenth and a half at 50, fewer keys below, more above); the gain itself
// cannot carry it, as the steering would undo it. A gain above 2000 set by the
// page counts as 2000 when it is steered. A picture with every key black darkens
// the keyboard as a clear does (a wireless receiver gets no report for a black
// frame and would keep showing the last picture).
//
// Layout: Key_Columns, rows top first, key offsets left to right read by the
// signed rule (-1 where there is no key); 8 rows of 32 keys at most. It is
// read again by initLayout when the keyboard changes.

#include "audio/PictureEngine.h"
#include "effects/Effect.h"

class DynamicSpectrum : public Effect
{
    Q_OBJECT
public:
    static constexpr int kTableRows = 8;
    static constexpr int kTableColumns = 32;
    static constexpr int gridRows = 6;     // keyboard rows drawn
    static constexpr int gridColumns = 22; // keyboard columns drawn
    static constexpr int kMaxSteeredGain = 2000;
    static constexpr int kGainStep = 100;

    explicit DynamicSpectrum(PictureEngine *engine = PictureEngine::instance());

    void initLayout() override;
    int effectType() override { return 428; }
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;

    bool started = false;          // the first frame (a darkening) is done
    int columnBins[kTableColumns]; // engine column of keyboard column k
    int rowLevels[kTableRows];     // engine row of keyboard row i
    qint16 keyTable[kTableRows][kTableColumns];
    int keyCount = 0; // offsets above 0 in the table

private:
    int paintKeys(bool &dark);
    void steerGain(int lit);

    PictureEngine *engine;
};
