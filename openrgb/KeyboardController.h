#pragma once

// The keyboard in use as an SDK controller: its modes, its one matrix zone
// and its LEDs, built from the model's layout and the program's state.
//
// Mode indices are fixed: 0 "Direct", 1 "Static", 2 "Off", then one mode per
// music effect the model offers and the program draws, in the layout's order.

#include "openrgb/ControllerData.h"

#include <QList>
#include <QString>
#include <QVector>
#include <array>

namespace sdk {

constexpr int kDirectMode = 0;
constexpr int kStaticMode = 1;
constexpr int kOffMode = 2;
constexpr int kFirstMusicMode = 3;

// The keys of a model: LED i is the key whose red byte sits at offsets[i] of
// the 520-byte frame; LEDs run along the grid rows, top row first.
struct KeyLayout {
    QString code;
    uint32_t height = 0, width = 0;
    QVector<uint32_t> matrix; // height * width, kNoLed for gaps
    QVector<int> offsets;
    QVector<QByteArray> names;
};

// From the layout file of `code` (Key_Columns); empty (no LEDs) without one.
// A key listed twice (one slot at two places) is one LED, at its first place.
KeyLayout readKeyLayout(const QString &code);

// What the controller shows besides the layout.
struct KeyboardFacts {
    QString code;
    QByteArray productName;
    quint16 vid = 0, pid = 0;
    bool wireless = false;
    QList<int> effects;   // music effect types offered, in order
    int activeMode = kOffMode;
    int brightness = 100; // 0-100
    uint32_t staticColour = 0xFFFFFF;
    std::array<uint8_t, 520> frame{}; // the colours shown
};

// The English name of an effect type as the page shows it; empty for an
// unknown type.
QByteArray effectName(int type);
// The model's name as the page shows it.
QByteArray modelName(const QString &code);

Controller describeKeyboard(const KeyLayout &layout, const KeyboardFacts &facts);

// The colour at `offset` of a frame as 0x00BBGGRR, and the other way round.
uint32_t colourAt(const uint8_t *frame, int offset);
void putColour(uint8_t *frame, int offset, uint32_t colour);

} // namespace sdk
