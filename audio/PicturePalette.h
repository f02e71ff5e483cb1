#pragma once

// The colour schemes of the Dynamic Spectrum picture, which the page offers by
// number: a scheme says what colour a cell of the picture turns when its bar
// reaches it.
//
// A colour is one 32-bit word with red in the lowest byte, then green, then
// blue. A picture is stored a row at a time, the bass meter's row first.
//
// Kinds of scheme: gradients that climb the bars (and spread out along the
// bass row), two colour wheels, single fixed colours, rainbows across the
// picture, and a black one. The wheels, the rainbows and the single-hue
// schemes turn with the wheel turn they are painted for; the numbers are in
// PicturePalette.cpp beside each kind.

#include <array>
#include <cstdint>

namespace picture {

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

// Dims a colour to k/256 of its brightness, in whole numbers.
uint32_t scaleColour(uint32_t colour, int k);
// Hue (degrees, not negative), saturation and value (0..255) to a colour, in
// whole numbers throughout.
uint32_t hsvColour(int h, int s, int v);
// A rainbow colour from three sine waves a third of a turn apart, at angle t
// in degrees (negative allowed), dimmed by k.
uint32_t threeSineColour(int t, int k);
// The dimming factor for a brightness in per cent; full brightness keeps a
// colour almost as it is.
int brightnessScale(int brightness);

} // namespace picture

// Holds the colours of the chosen scheme. Nearly every scheme changes along one
// direction at most, so we keep just that: a single colour, a colour per row
// or a colour per column, with the bass row always per column. Only the two
// wheels need a colour for every cell. Wheel angles and one full turn of each
// rainbow are computed up front, and a scheme that never rotates is painted
// once when chosen, so a tick writes a few hundred words, not 64 kB.
class PicturePalette
{
public:
    explicit PicturePalette(int brightness = 100);

    // Switches to scheme `number` with the colour wheel turned by `turn`
    // degrees (0..360). An unknown number leaves the current colours in place
    // and returns false.
    bool paint(int number, float turn);
    // False when the last paint() surely left every colour as it was.
    bool moved() const { return moved_; }

    uint32_t colour(int row, int column) const;
    // For rows below the bass row: true (with the colour in `plain`) when the
    // whole row is one colour; otherwise ask rowColours.
    bool rowIsPlain(int row, uint32_t &plain) const;
    // A row's 256 colours.
    const uint32_t *rowColours(int row) const;
    // Every cell's colour, for tests and tools.
    picture::Grid grid() const;

private:
    enum class Shape { Plain, Rows, Columns, Cells };
    void fill(uint32_t colour);
    void paintGradient(const uint32_t *colours, int n);
    void paintWheel(const uint16_t *angles, float turn);
    void paintColumns(float turn, bool threeSine);
    uint32_t hueColour(int h) const { return hues_[h % 360]; }
    uint32_t sineColour(int t) const { return sines_[t % 360 + 359]; }

    int k_;
    std::array<uint32_t, 360> hues_{};                     // HSV(h, 255, k)
    std::array<uint32_t, 719> sines_{};                    // threeSineColour(t, k), t = -359..359
    std::array<uint16_t, picture::kCells> centreAngles_{}; // wheel round the picture's centre
    std::array<uint16_t, picture::kCells> lowAngles_{};    // wheel round the bottom edge's middle

    Shape shape_ = Shape::Plain;
    uint32_t plain_ = 0;                                // Plain
    std::array<uint32_t, picture::kRows> rows_{};       // Rows: rows 1..63
    std::array<uint32_t, picture::kColumns> row0_{};    // row 0, every shape
    std::array<uint32_t, picture::kColumns> columns_{}; // Columns
    std::array<uint32_t, picture::kCells> cells_{};     // Cells
    int stillPainted_ = -1; // non-rotating scheme already in place, or -1
    bool moved_ = false;
};
