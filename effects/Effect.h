#pragma once

// Base of every music lighting effect: the 520-byte frame it paints, the
// keyboard it paints for, the loaded key layout, the colour settings, the
// 128-colour palette, and sendFrame(), which ships a frame to the keyboard and
// to the frame sink the session connected (the page's upload hand-off).
//
// Frame: bytes 0-7 carry no key colour (the cabled report header is written
// there before sending); key slot p holds red, green, blue at 8 + 3p .. 10 + 3p
// (170 slots, up to byte 517); byte 519 = 0xFF marks a frame in which every key
// has the colour of slot 0. The layout files give each key's offset.
//
// Threads: the main thread constructs the effect, runs initLayout and
// releaseLayout and calls the colour setters; the draw thread (or the capture
// thread drawing a frame itself) runs drawFrame, sendFrame and clearKeyboard.
// One drawFrame runs at a time.
//
// Lifetime: effects are held by std::shared_ptr (createEffect). The last
// holder may be the draw thread; the deleter clears aliveMark at once and runs
// releaseLayout and the destructor on the main thread.

#include "effects/DrawJob.h"
#include "device/LightingReports.h"
#include "device/KeyboardRecord.h"
#include "effects/BarMath.h"
#include "effects/FrameSink.h"
#include "effects/LayoutFile.h"
#include "effects/Sensitivity.h"

#include <QColor>
#include <QObject>
#include <QVector>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class Effect : public QObject, public DrawJob
{
    Q_OBJECT
public:
    static constexpr uint32_t kAliveMark = 0xABCD;
    static constexpr int kPaletteSize = 128;

    Effect();
    ~Effect() override;

    // Loads what the effect needs from the current keyboard's layout file.
    virtual void initLayout() {}
    // Undoes initLayout before a re-initialisation or disposal.
    virtual void releaseLayout() {}
    // 168-175 or 428 for the effects, 180 for the base.
    int effectType() override { return 180; }
    // Stores red, green and blue of the colour (alpha is dropped).
    void setEffectColour(const QColor &colour);
    void setMixedColour(bool on);
    // 0-100 (Sensitivity.h); 50 until set. Safe from any thread.
    void setSensitivity(int value);
    int sensitivity() const { return sensitivity_; }
    // The analysis levels scaled by the sensitivity (exactly 1 at 50).
    float analysisScale() const override;
    // Paints one frame and sends it. bands/count: the analysis band levels;
    // Hid: the open keyboard; Indb: ten times the signal level.
    void drawFrame(const float *bands, quint8 count, KeyboardRecord *Hid, float Indb) override;
    bool isDrawable() const override { return aliveMark == kAliveMark; }

    // Hands the frame to the frame sink, then writes it to the keyboard
    // (cabled: header written into frame[0..7] in place). Below full
    // brightness both go out from a dimmed copy and the frame is left as it
    // was. Nothing happens when the frame or the keyboard is null.
    void sendFrame(uint8_t *frame, KeyboardRecord *Hid);
    // Darkens the keyboard of the last frame (device): 520 zero bytes through
    // sendFrame on a cabled keyboard (cut or padded to its feature report as
    // lit frames are), the darkening report and a "clear" upload on a
    // wireless receiver.
    void clearKeyboard() override;
    // Silence: the idle look on `Hid` (effects/IdleLook.h), in the effect's
    // colour unless the look has its own; the dark look darkens as
    // clearKeyboard does. The effect's own frame is left as it was.
    void showIdle(KeyboardRecord *Hid) override;
    // Whether the keys show the idle look (the last frame sent was one), and
    // when that look was last painted (steady clock, ms): a breathing look
    // is redrawn while it shows.
    bool showsIdle() const { return showsIdle_; }
    int64_t idlePaintedAtMs() const { return idlePaintedAt_; }

    // Where frames go besides the keyboard; none until connected. Set before
    // the effect is first drawn (the capture object does it for the session);
    // replacing it later is safe from any thread.
    void setFrameSink(std::shared_ptr<FrameSink> sink);
    std::shared_ptr<FrameSink> frameSink() const;

    // Appends the 128 wheel colours (it does not empty the palette first).
    void buildPalette();
    // Palette entry index; black (an invalid colour) beyond the palette.
    QColor paletteColour(quint8 index) const;
    // Moves the first n entries, in order, to the end.
    void rotatePalette(quint8 n);

    // Keeps the record a frame was drawn for alive as long as `device` points
    // at it, so clearKeyboard never reaches a released record. Called by the
    // draw thread after each frame.
    void holdDevice(const KeyboardRecordPtr &record) override;

    // The wheel colour of an entry, 0xRRGGBB.
    static uint32_t wheelColour(int index);

    volatile uint32_t aliveMark = kAliveMark;
    uint8_t frame[kFrameSize] = {};
    KeyboardRecord *device = nullptr;
    QVector<LayoutSection> layoutSections;
    bool peakOnly = false;
    std::atomic<uint8_t> effectColour[3] = {{255}, {0}, {0}};
    std::atomic<bool> mixedColour{true};
    QVector<QColor> palette;
    bool layoutReady = false;
    bool amdPacing = false;

protected:
    // The level an effect counts keys with (BarMath.h): folded as it always
    // was at the middle sensitivity, held below `length` at any other, where
    // the draw thread has scaled it.
    template <typename T> T fitLevel(T level, int length) const
    {
        return sensitivity_ == kDefaultSensitivity ? foldLevel(level, length)
                                                   : holdLevel(level, length);
    }

    // Taken by the layout loaders and, briefly, by drawFrame to pick up the
    // layout it paints with: a keyboard change reloads the layout on the main
    // thread while the capture thread may start a frame at any moment.
    std::mutex layoutLock;

private:
    void publish(const uint8_t *frame);
    std::atomic<int> sensitivity_{50};
    std::atomic<bool> showsIdle_{false};
    std::atomic<int64_t> idlePaintedAt_{0};
    bool paintingIdle_ = false; // draw thread only
    int64_t breathStart_ = 0;   // draw thread only
    KeyboardRecordPtr deviceHolder;
    std::shared_ptr<FrameSink> sink; // std::atomic_load/store only
};

// Disposal used by createEffect's shared pointers: clears aliveMark at once,
// then runs releaseLayout and deletes the effect on the main thread.
void disposeEffect(Effect *effect);

// New effect of the given type with its layout loaded, or null for a type
// without an effect (180 among them).
std::shared_ptr<Effect> createEffect(quint16 type);

// Whether the factory makes an effect for this type: false for 180 and for
// types whose effect is not part of the program.
bool canCreateEffect(quint16 type);

// The type an effect made for `type` reports (and keeps its sensitivity
// under): 172 for 175, the type itself for the others, 0 without an effect.
int drawnEffectType(quint16 type);
