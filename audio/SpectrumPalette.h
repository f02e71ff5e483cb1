#pragma once

// Colours for the bars of effect 428's picture: 21 palettes the page chooses
// from, each painted into a 64-row by 256-column grid.
//
// Colours are packed words 0x00BBGGRR: red in bits 0-7, green in 8-15, blue
// in 16-23. Cell (row r, column c) of a grid is word r * 256 + c; row 0 is
// the top row, which carries the bass bar.
//
// Palettes: 0 black; 1-3 and 14-16 gradients from the bottom row (first
// colour) to the top (last), mirrored about the centre in row 0; 4 and 19 hue
// wheels around (column 128, row 32) and (128, 64); 5 one hue everywhere; 6-13
// single colours; 17 three-sine rainbow across the columns; 18 HSV rainbow
// across the columns; 20 one three-sine colour everywhere. 4, 5 and 17-20
// turn with the hue (degrees) they are painted for.

#include <array>
#include <cstdint>

namespace spectrum {

constexpr int kColumns = 256;
constexpr int kRows = 64;
constexpr int kCells = kColumns * kRows;
constexpr int kPaletteCount = 21;

using Grid = std::array<uint32_t, kCells>;

constexpr uint32_t packColour(uint32_t red, uint32_t green, uint32_t blue)
{
    return red | green << 8 | blue << 16;
}
constexpr uint32_t redOf(uint32_t colour)
{
    return colour & 0xFF;
}
constexpr uint32_t greenOf(uint32_t colour)
{
    return colour >> 8 & 0xFF;
}
constexpr uint32_t blueOf(uint32_t colour)
{
    return colour >> 16 & 0xFF;
}

// Every channel times k, divided by 256 (integer division).
uint32_t scaleColour(uint32_t colour, int k);
// Integer HSV: h >= 0 in degrees, s and v 0..255.
uint32_t hsvColour(int h, int s, int v);
// Three sines 120 degrees apart at t degrees (t may be negative), each
// channel 0..254 then scaled by k.
uint32_t threeSineColour(int t, int k);
// Channel scale of a brightness 0..100: 255 at 100.
int brightnessScale(int brightness);

} // namespace spectrum

// Paints the palettes. Most palettes vary along one direction only, so the
// painted colours are kept in that shape rather than as a whole grid: one
// colour, one colour per row, or one colour per column, plus row 0 (the bass
// bar's row) per column; only the hue wheels keep a colour per cell. The
// colours that never change (the wheels' angles, one turn of hues and of
// three-sine colours) are worked out once, and a palette that does not turn
// is painted only when it is chosen. A tick then touches a few hundred words
// instead of a 64 kB grid.
class SpectrumPalette
{
public:
    explicit SpectrumPalette(int brightness = 100);

    // Paints palette `number` for the hue (0 <= hue <= 360). A number outside
    // 0..20 paints nothing: the colours stay as they were. False then.
    bool paint(int number, float hue);
    // Whether the last paint may have changed any colour (a turning palette,
    // or another palette than before).
    bool moved() const { return moved_; }

    uint32_t colour(int row, int column) const;
    // True when every cell of the row (1..63) has one colour, put in plain;
    // otherwise rowColours gives the row's colours.
    bool rowIsPlain(int row, uint32_t &plain) const;
    // The 256 colours of a row; row 0 always has its own.
    const uint32_t *rowColours(int row) const;
    // The whole picture, cell r * 256 + c.
    spectrum::Grid grid() const;

private:
    enum class Shape { Plain, Rows, Columns, Cells };
    void fill(uint32_t colour);
    void paintGradient(const uint32_t *colours, int n);
    void paintWheel(const uint16_t *angles, float hue);
    void paintColumns(float hue, bool threeSine);
    uint32_t hueColour(int h) const { return hues_[h % 360]; }
    uint32_t sineColour(int t) const { return sines_[t % 360 + 359]; }

    int k_;
    std::array<uint32_t, 360> hues_{};                      // HSV(h, 255, k)
    std::array<uint32_t, 719> sines_{};                     // threeSineColour(t, k), t = -359..359
    std::array<uint16_t, spectrum::kCells> centreAngles_{}; // palette 4
    std::array<uint16_t, spectrum::kCells> lowAngles_{};    // palette 19

    Shape shape_ = Shape::Plain;
    uint32_t plain_ = 0;                                 // Plain
    std::array<uint32_t, spectrum::kRows> rows_{};       // Rows: rows 1..63
    std::array<uint32_t, spectrum::kColumns> row0_{};    // row 0, every shape
    std::array<uint32_t, spectrum::kColumns> columns_{}; // Columns
    std::array<uint32_t, spectrum::kCells> cells_{};     // Cells
    int stillPainted_ = -1; // the palette painted when it does not turn
    bool moved_ = false;
};
