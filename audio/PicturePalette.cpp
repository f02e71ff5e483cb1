#include "audio/PicturePalette.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace picture;

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kOrange = 0x0040FF;
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kCyan = 0xFFFF00;
constexpr uint32_t kViolet = 0xFF0040;
constexpr uint32_t kMagenta = 0xFF00FF;

constexpr uint32_t kGreenYellowRed[] = {kGreen, kYellow, kRed};
constexpr uint32_t kRedToMagenta[] = {kRed, kYellow, kGreen, kCyan, kBlue, kMagenta};
constexpr uint32_t kMagentaToRed[] = {kMagenta, kBlue, kCyan, kGreen, kYellow, kRed};
constexpr uint32_t kGreenWhiteRed[] = {kGreen, kWhite, kRed};
constexpr uint32_t kBlueCyanWhite[] = {kBlue, kCyan, kWhite};
constexpr uint32_t kRedWhiteBlue[] = {kRed, kWhite, kBlue};

// Single-colour schemes, in the order the page lists them: white first, violet last.
constexpr uint32_t kSolids[] = {kWhite, kRed, kOrange, kYellow, kGreen, kBlue, kCyan, kViolet};

// The three-sine rainbow turns once across the picture's 255 column steps.
constexpr float kSinePerColumn = 360.0f / 255.0f;

// The colour wheels work with pi to five places. The angle decides which
// colour each cell along a wheel's seams gets; with more places some of those
// cells would change colour, so this value is part of the wheels' look.
constexpr double kWheelPi = 3.14159;
constexpr double kWheelDegreesPerRadian = 180.0 / kWheelPi;

// The sine rainbow works with pi to two places, for the same reason; its
// red, green and blue waves sit a third of a turn apart.
constexpr float kSinePi = 3.14f;
constexpr float kThirdTurn = 2.0f * kSinePi / 3.0f;

// For the colour wheels: the angle at which each cell is seen from (cx, cy),
// whole degrees in 0..359.
void wheelAngles(uint16_t *angles, int cx, int cy)
{
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const double a = std::atan2(double(r - cy), double(c - cx));
            angles[r * kColumns + c] = uint16_t(int(a * kWheelDegreesPerRadian + 180) % 360);
        }
    }
}

} // namespace

namespace picture {

uint32_t scaleColour(uint32_t colour, int k)
{
    return packColour(redOf(colour) * k / 256, greenOf(colour) * k / 256, blueOf(colour) * k / 256);
}

uint32_t hsvColour(int h, int s, int v)
{
    if (s == 0)
        return packColour(v, v, v);
    h %= 360;
    const int sector = h / 60;
    const int p = (256 - s) * v / 256;
    // A sector's 60 degrees times the 256 steps of saturation: the rising
    // and falling channels move across the sector in whole numbers.
    constexpr int span = 60 * 256;
    const int q = ((60 * sector - h) * s + span) * v / span;
    const int t = ((h - 60 * (sector + 1)) * s + span) * v / span;
    switch (sector) {
    case 0:
        return packColour(v, t, p);
    case 1:
        return packColour(q, v, p);
    case 2:
        return packColour(p, v, t);
    case 3:
        return packColour(p, q, v);
    case 4:
        return packColour(t, p, v);
    default:
        return packColour(v, p, q);
    }
}

uint32_t threeSineColour(int t, int k)
{
    const float theta = float(t % 360) / 360.0f * 2.0f * kSinePi;
    const auto channel = [k](float angle) {
        return uint32_t(int((std::sin(double(angle)) + 1) * 127) * k / 256);
    };
    return packColour(channel(theta), channel(theta - kThirdTurn), channel(theta + kThirdTurn));
}

int brightnessScale(int brightness)
{
    return int(float(brightness) * 2.55f);
}

} // namespace picture

PicturePalette::PicturePalette(int brightness) : k_(brightnessScale(brightness))
{
    for (int h = 0; h < 360; ++h)
        hues_[h] = hsvColour(h, 255, k_);
    for (int t = -359; t <= 359; ++t)
        sines_[t + 359] = threeSineColour(t, k_);
    wheelAngles(centreAngles_.data(), 128, 32);
    wheelAngles(lowAngles_.data(), 128, 64);
}

bool PicturePalette::paint(int number, float turn)
{
    moved_ = false;
    if (number < 0 || number >= kPaletteCount)
        return false;
    const bool turning = number == 4 || number == 5 || number >= 17;
    if (!turning && number == stillPainted_)
        return true;
    stillPainted_ = turning ? -1 : number;
    moved_ = true;

    switch (number) {
    case 0:
        fill(scaleColour(kBlack, k_));
        break;
    case 1:
        paintGradient(kGreenYellowRed, 3);
        break;
    case 2:
        paintGradient(kRedToMagenta, 6);
        break;
    case 3:
        paintGradient(kMagentaToRed, 6);
        break;
    case 4:
        paintWheel(centreAngles_.data(), turn);
        break;
    case 5:
        // hues_ is already at full brightness k; dimming again would halve it.
        fill(hueColour(int(turn)));
        break;
    case 14:
        paintGradient(kGreenWhiteRed, 3);
        break;
    case 15:
        paintGradient(kBlueCyanWhite, 3);
        break;
    case 16:
        paintGradient(kRedWhiteBlue, 3);
        break;
    case 17:
        paintColumns(turn, true);
        break;
    case 18:
        paintColumns(turn, false);
        break;
    case 19:
        paintWheel(lowAngles_.data(), turn);
        break;
    case 20:
        fill(sineColour(int(kSinePerColumn - turn)));
        break;
    default: // the single colours
        fill(scaleColour(kSolids[number - 6], k_));
        break;
    }
    return true;
}

uint32_t PicturePalette::colour(int row, int column) const
{
    if (row == 0)
        return row0_[column];
    switch (shape_) {
    case Shape::Plain:
        return plain_;
    case Shape::Rows:
        return rows_[row];
    case Shape::Columns:
        return columns_[column];
    default:
        return cells_[row * kColumns + column];
    }
}

bool PicturePalette::rowIsPlain(int row, uint32_t &plain) const
{
    if (row == 0 || (shape_ != Shape::Plain && shape_ != Shape::Rows))
        return false;
    plain = shape_ == Shape::Plain ? plain_ : rows_[row];
    return true;
}

const uint32_t *PicturePalette::rowColours(int row) const
{
    if (row == 0)
        return row0_.data();
    return shape_ == Shape::Cells ? &cells_[row * kColumns] : columns_.data();
}

Grid PicturePalette::grid() const
{
    Grid grid{};
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            grid[r * kColumns + c] = colour(r, c);
    return grid;
}

void PicturePalette::fill(uint32_t colour)
{
    shape_ = Shape::Plain;
    plain_ = colour;
    row0_.fill(colour);
}

// Walks the colour list up the bars (first colour lowest) and, on the bass
// row, outwards from the middle.
void PicturePalette::paintGradient(const uint32_t *colours, int n)
{
    const auto colourAt = [&](int index) {
        return scaleColour(colours[std::clamp(index, 0, n - 1)], k_);
    };
    shape_ = Shape::Rows;
    const float fn = float(n);
    const float perRow = fn / 63.0f;
    for (int r = 1; r < kRows; ++r)
        rows_[r] = colourAt(int(fn - perRow * float(r)));
    // The bass row runs through the list once over the 128 columns of each half.
    const float columnStep = fn * (1.0f / 128);
    for (int c = 0; c < kColumns; ++c) {
        const int index =
            c < 128 ? int(fn - columnStep * float(c)) : int(columnStep * float(c - 128));
        row0_[c] = colourAt(index);
    }
}

void PicturePalette::paintWheel(const uint16_t *angles, float turn)
{
    // The wheel turned by `turn`, looked up by each cell's angle.
    uint32_t turned[360];
    for (int d = 0; d < 360; ++d)
        turned[d] = hueColour(int(float(d) + turn));
    shape_ = Shape::Cells;
    for (int i = 0; i < kCells; ++i)
        cells_[i] = turned[angles[i]];
    std::copy_n(cells_.begin(), kColumns, row0_.begin());
}

// A rainbow that runs across: the same colour all the way up each column.
void PicturePalette::paintColumns(float turn, bool threeSine)
{
    shape_ = Shape::Columns;
    for (int c = 0; c < kColumns; ++c) {
        columns_[c] = threeSine ? sineColour(int(float(c) * kSinePerColumn - turn))
                                : hueColour(int(float(256 - c) + turn));
    }
    row0_ = columns_;
}
