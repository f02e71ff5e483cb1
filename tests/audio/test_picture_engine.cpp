// The spectrum display engine: its transform against a naive DFT, the
// analysis of a packet against the same steps worked out here in double
// precision, the rows and the bass bar of the picture, the palettes against
// their formulas, and how packets are drained and read.
#include "FakeLoopback.h"

#include "audio/PictureEngine.h"
#include "audio/PicturePalette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

using picture::Grid;
using picture::kColumns;
using picture::kRows;

constexpr double kPi = 3.141592653589793;
// Colours are packed with red in the lowest byte, then green, then blue. Full channels are 0xFE in
// these palettes, while colours made from a hue reach 0xFF.
constexpr uint32_t kRed = 0x0000FE, kYellow = 0x00FEFE, kGreen = 0x00FE00;
constexpr uint32_t kWhite = 0xFEFEFE;

// Copies the grid within the callback, so a test can keep comparing it after later pictures have
// been presented.
Grid shownGrid(const PictureEngine &engine)
{
    Grid copy{};
    engine.withShownGrid([&](const Grid &grid) { copy = grid; });
    return copy;
}

bool black(const Grid &grid)
{
    for (uint32_t w : grid)
        if (w)
            return false;
    return true;
}

std::vector<float> flat(float level)
{
    return std::vector<float>(kColumns, level);
}

std::vector<uint8_t> bytesOf(const std::vector<float> &samples)
{
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// 1024 stereo frames of two tones; every value distinct.
std::vector<float> twoTones(size_t floats)
{
    // The index counts floats, not frames, so left and right are neighbouring points of one wave;
    // the tones make 7 and 40 turns in 1024 floats.
    std::vector<float> samples(floats);
    for (size_t i = 0; i < floats; ++i)
        samples[i] = float(0.8 * std::sin(2 * kPi * 7 * double(i) / 1024) +
                           0.3 * std::sin(2 * kPi * 40 * double(i) / 1024 + 1));
    return samples;
}

// Runs an engine on a fake source. queue() puts packets into the state shared with that source,
// and tick() lets the engine drain them while noting the frame count of each packet passed on. The
// tests tell from these counts what was read, and from the shown levels and grid what became of
// it.
class EngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        shared = std::make_shared<FakeLoopback::Shared>();
        source = std::make_unique<FakeLoopback>(shared);
        engine = std::make_unique<PictureEngine>();
        engine->setSource(source.get());
    }
    void queue(const std::vector<float> &samples)
    {
        // The packet list is shared with the source, so it is changed under the mutex that goes
        // with it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->packets.push_back(bytesOf(samples));
    }
    bool tick()
    {
        // The result tells whether there is a picture to send; it is false once a black picture
        // stays black.
        return engine->tick([this](const uint8_t *, uint32_t frames) { handed.push_back(frames); });
    }
    float maxLevel() const
    {
        float m = 0;
        for (float v : engine->shownLevels())
            m = std::max(m, v);
        return m;
    }

    std::shared_ptr<FakeLoopback::Shared> shared;
    std::unique_ptr<FakeLoopback> source;
    // The engine is given a plain pointer to the source. Members are destroyed in reverse order,
    // so declared after the source it is gone before the source is.
    std::unique_ptr<PictureEngine> engine;
    std::vector<uint32_t> handed; // frame counts given to the sink
};

TEST(PictureTransform, MatchesANaiveScaledDft)
{
    // A fixed seed gives the same input on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(512), out(512);
    for (float &v : x)
        v = value(random);
    PictureTransform transform;
    transform.transform(x.data(), out.data());

    // The exponent is positive and the sum is divided by the length, which is the sign and scaling
    // the transform has to follow; a negative exponent would flip the imaginary parts.
    const auto bin = [&](int k) {
        std::complex<double> sum = 0;
        for (int j = 0; j < 512; ++j)
            sum += double(x[j]) * std::polar(1.0, 2 * kPi * j * k / 512);
        return sum / 512.0;
    };
    // For real input bins 0 and 256 have no imaginary part, so their real parts share the first
    // two places and the other 255 bins follow as pairs: 2 + 2 * 255 = 512 values.
    EXPECT_NEAR(out[0], bin(0).real(), 1e-6);
    EXPECT_NEAR(out[1], bin(256).real(), 1e-6);
    for (int k = 1; k < 256; ++k) {
        const std::complex<double> expected = bin(k);
        EXPECT_NEAR(out[2 * k], expected.real(), 1e-6) << k;
        EXPECT_NEAR(out[2 * k + 1], expected.imag(), 1e-6) << k;
    }
}

// The steps of the analysis done the plain way: history of group means, each
// value twice, the first 256 samples windowed, the transform summed directly,
// bin 0 replaced by bin 1, tilt, peak from zero, smoothing in place.
std::vector<double> referenceLevels(const std::vector<float> &samples, int gain)
{
    // Needs at least 1024 floats, as it reads 256 groups of four from the start. A longer packet
    // is not read further: of 1024 stereo frames, which are 2048 floats, only the first half
    // counts.
    std::vector<double> history(256);
    for (int g = 0; g < 256; ++g) {
        const float *f = &samples[4 * g];
        history[g] = double((f[0] + f[1] + f[2] + f[3]) * 0.25f * 2.0f * float(gain));
    }
    std::vector<double> x(512);
    // Halving the index doubles each value, so the 256 of the history fill 512 points. The window
    // rises from 0 at point 0 to 1 at point 128 and falls again, covering the older half; points
    // from 256 on keep their full weight.
    for (int j = 0; j < 512; ++j)
        x[j] = history[j / 2] * (j < 256 ? (1 - std::cos(2 * kPi * j / 256)) * 0.5 : 1.0);
    std::vector<double> work(512);
    for (int k = 0; k <= 256; ++k) {
        std::complex<double> sum = 0;
        for (int j = 0; j < 512; ++j)
            sum += x[j] * std::polar(1.0, 2 * kPi * j * k / 512);
        sum /= 512.0;
        if (k == 0)
            work[0] = sum.real();
        else if (k == 256)
            work[1] = sum.real();
        else
            work[2 * k] = sum.real(), work[2 * k + 1] = sum.imag();
    }
    // Has to come before the tilt: the copied value is then weighted by 0.04 for its new place,
    // not by 2 / 512 + 0.04 for the old one. Place 1 still holds bin 256, so the first magnitude
    // mixes the two.
    work[0] = work[2];
    // The weight goes by place in the array, not by bin, so the real and imaginary parts of a bin
    // differ slightly in weight: 0.0400 at place 0 and 0.0420 at place 1.
    for (int i = 0; i < 256; ++i)
        work[i] *= i / 512.0 + 0.04;
    std::vector<double> s(256);
    for (int b = 0; b < 64; ++b) {
        const double m = std::hypot(work[2 * b], work[2 * b + 1]);
        // A magnitude of 0.5 gives 0.5 * log10(0.55) + 0.45, about 0.32, and 1 gives about 0.92.
        // For 0 the logarithm is minus infinity, which the lower limit below turns into 0.
        const double v = std::min(1.0, 0.5 * std::log10(1.1 * m) + 0.9 * m);
        // 64 bins fill 256 columns, four equal ones each; the smoothing that follows blends the
        // steps between them.
        for (int i = 0; i < 4; ++i)
            s[4 * b + i] = std::max(v, 0.0);
    }
    // The eight columns at either end lack neighbours on one side and take the mean of the
    // outermost 9 to 16 columns instead. The means are stored as they are made, so column 1
    // already averages the new column 0; the order is part of the result.
    for (int i = 0; i < 8; ++i) {
        const int n = i + 9;
        double left = 0, right = 0;
        for (int j = 0; j < n; ++j)
            left += s[j];
        s[i] = left / n;
        for (int j = 256 - n; j < 256; ++j)
            right += s[j];
        s[255 - i] = right / n;
    }
    // A mean over 17 columns, also in place: the eight on the left are already smoothed and those
    // on the right are not, except for the last eight, which the loop above has done. Working from
    // a copy would give other numbers.
    for (int i = 8; i <= 247; ++i) {
        double sum = s[i];
        for (int j = 1; j <= 8; ++j)
            sum += s[i - j] + s[i + j];
        s[i] = sum / 17;
    }
    return s;
}

TEST_F(EngineTest, AnalysisOfAPacketFollowsTheReference)
{
    const std::vector<float> samples = twoTones(2048); // 1024 stereo frames: 256 groups
    engine->setGain(80);
    queue(samples);
    EXPECT_TRUE(tick());
    EXPECT_EQ(handed, std::vector<uint32_t>{1024});

    const std::vector<double> expected = referenceLevels(samples, 80);
    int between = 0;
    for (int c = 0; c < kColumns; ++c) {
        EXPECT_NEAR(engine->shownLevels()[c], expected[c], 1e-4) << "column " << c;
        // Counts columns well inside the range, since a picture of nothing but zeros and ones
        // would agree even if the curve between them were wrong.
        between += expected[c] > 0.05 && expected[c] < 0.95;
    }
    EXPECT_GT(between, 50) << "the fixture should exercise more than the clipped ends";
}

TEST_F(EngineTest, SilenceFadesToBlack)
{
    queue(twoTones(2048));
    ASSERT_TRUE(tick());
    ASSERT_FALSE(black(shownGrid(*engine)));

    // Stereo packets of 480 frames add 120 values each: the third has pushed
    // the music out of the history, and from then on the levels only fall.
    float previous = 2.0f;
    int ticks = 0;
    // The limit of 40 only keeps the loop finite if the picture never turns black; the real demand
    // is the one for fewer than 20 below.
    for (; ticks < 40 && !black(shownGrid(*engine)); ++ticks) {
        queue(std::vector<float>(960, 0.0f));
        EXPECT_TRUE(tick());
        if (ticks >= 2) {
            EXPECT_LE(maxLevel(), previous);
            previous = maxLevel();
        }
    }
    EXPECT_LT(ticks, 20);
    // Row 63, the lowest, lights only above 1/64, and the bass bar only when column 5 is above
    // 0.05, so a black grid implies both limits.
    EXPECT_LE(maxLevel(), 1.0f / 64);
    EXPECT_LE(engine->shownLevels()[5], 0.05f);
    // A black picture that stays black owes the keyboard nothing more.
    queue(std::vector<float>(960, 0.0f));
    EXPECT_FALSE(tick());
    EXPECT_TRUE(black(shownGrid(*engine)));
}

TEST_F(EngineTest, RowsLightFromTheBottomAndTheBassBarFromTheCentre)
{
    // Scheme 6 is white in every cell, so a lit cell can be told from a dark one without regard to
    // its place.
    engine->setColourScheme(6);
    struct Case {
        float level;
        int firstLitRow; // rows 1..63; 64: none
    };
    // Row r is lit when the level is above (64 - r) / 64. For 0.5 that first holds at row 33,
    // where the limit is 31/64; a level of exactly 1/64 does not pass the limit of row 63.
    const Case columns[] = {{1.0f, 1}, {0.5f, 33}, {0.02f, 63}, {1.0f / 64, 64}, {0.0f, 64}};
    std::vector<float> levels = flat(0.0f);
    for (int i = 0; i < 5; ++i)
        levels[100 + i] = columns[i].level;
    engine->present(levels.data());
    Grid grid = shownGrid(*engine);
    for (int i = 0; i < 5; ++i) {
        for (int r = 1; r < kRows; ++r) {
            EXPECT_EQ(grid[r * kColumns + 100 + i], r >= columns[i].firstLitRow ? kWhite : 0u)
                << "level " << columns[i].level << " row " << r;
        }
    }
    // Full levels everywhere but column 5: the bar stays dark.
    EXPECT_EQ(grid[0 * kColumns + 100], 0u);

    // Column 5 less 0.05 sets the reach of the bar to both sides. For 0.4 that is 0.35 * 128 =
    // 44.8, so distances 0 to 44 are lit: 127 - 44 = 83 up to 128 + 44 = 172. At 0.05 nothing is
    // left, written as the empty range 1 to 0.
    struct Bar {
        float bass;
        int from, to; // lit columns of row 0
    };
    for (const Bar &bar : {Bar{0.55f, 64, 191}, Bar{0.4f, 83, 172}, Bar{0.05f, 1, 0}}) {
        levels = flat(0.0f);
        levels[5] = bar.bass;
        engine->present(levels.data());
        grid = shownGrid(*engine);
        for (int c = 0; c < kColumns; ++c)
            EXPECT_EQ(grid[c], c >= bar.from && c <= bar.to ? kWhite : 0u)
                << "bass " << bar.bass << " column " << c;
    }
}

// Pictures are rendered only where they can differ from the grid being
// reused: after any sequence, every cell must still follow its own levels.
TEST_F(EngineTest, EveryCellFollowsTheLevelsOfItsPicture)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    PicturePalette reference;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Palettes change every three rounds and loudness every four, so within twelve rounds both
        // palettes meet every loudness, and a grid being reused often holds other colours.
        const int palette = round % 3 == 0 ? 4 : 1;
        engine->setColourScheme(palette);
        // Read before present(), which moves the hue on for the next picture. A turn of 360 is
        // painted as hue 0, so the reference has to be given 0 as well.
        const float hue = engine->wheelTurn() >= 360.0f ? 0.0f : engine->wheelTurn();
        // Quiet, loud, silent and uneven pictures in turn.
        const float top = round % 4 == 0 ? 0.0f : round % 4 == 1 ? 0.3f : 1.0f;
        std::vector<float> levels(kColumns);
        for (float &v : levels)
            v = level(random) * top;
        engine->present(levels.data());
        ASSERT_TRUE(reference.paint(palette, hue));
        const Grid colours = reference.grid();
        const Grid grid = shownGrid(*engine);
        const float bass = levels[5] - 0.05f;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                // Columns 127 and 128 are the middle of the bar, both at distance 0; the distance
                // grows to 127 at either edge.
                const bool lit = r == 0 ? bass > float(c < 128 ? 127 - c : c - 128) / 128
                                        : levels[c] > float(64 - r) / 64;
                ASSERT_EQ(grid[r * kColumns + c], lit ? colours[r * kColumns + c] : 0u)
                    << "row " << r << " column " << c;
            }
        }
    }
}

TEST_F(EngineTest, PaletteOneAtFullBrightness)
{
    engine->setColourScheme(1);
    engine->present(flat(1.0f).data());
    const Grid grid = shownGrid(*engine);
    for (int r = 1; r < kRows; ++r) {
        // Three bands of 21 rows each: 43 to 63 green, 22 to 42 yellow, 1 to 21 red. Full level
        // lights them all.
        const uint32_t expected = r >= 43 ? kGreen : r >= 22 ? kYellow : kRed;
        for (int c = 0; c < kColumns; ++c)
            ASSERT_EQ(grid[r * kColumns + c], expected) << "row " << r << " column " << c;
    }
}

TEST_F(EngineTest, HueTurnsFiveDegreesPerPictureAndPaletteFiveFollowsIt)
{
    engine->present(flat(1.0f).data()); // default palette 5 at hue 0
    EXPECT_EQ(shownGrid(*engine)[40 * kColumns + 3], 0x0000FFu);
    EXPECT_EQ(engine->wheelTurn(), 5.0f);
    engine->present(flat(1.0f).data());
    EXPECT_EQ(shownGrid(*engine)[40 * kColumns + 3], picture::packColour(255, 22, 0));

    // Two pictures are already shown, so 70 more make 72, and 72 * 5 = 360. The turn is left at
    // 360 and goes back to 0 only when the next picture is painted.
    for (int i = 2; i < 72; ++i)
        engine->present(flat(1.0f).data());
    EXPECT_EQ(engine->wheelTurn(), 360.0f);
    engine->present(flat(1.0f).data()); // painted at hue 0 again
    EXPECT_EQ(shownGrid(*engine)[40 * kColumns + 3], 0x0000FFu);
    EXPECT_EQ(engine->wheelTurn(), 5.0f);
}

TEST_F(EngineTest, AColourTypeWithoutPaletteKeepsTheColours)
{
    engine->present(flat(1.0f).data()); // palette 5, hue 0: red everywhere
    // 21 is just past the last palette. The first picture has moved the hue to 5, so painting
    // palette 5 again would no longer give pure red: the colour staying 0x0000FF shows that
    // nothing was repainted.
    for (int type : {21, -1, 1 << 30}) {
        engine->setColourScheme(type);
        engine->present(flat(1.0f).data());
        EXPECT_EQ(shownGrid(*engine)[10 * kColumns + 200], 0x0000FFu) << type;
    }
    // A number with a palette takes effect again after the ones without.
    engine->setColourScheme(11);
    engine->present(flat(1.0f).data());
    EXPECT_EQ(shownGrid(*engine)[10 * kColumns + 200], 0xFE0000u);
}

TEST(PicturePalette, StillPalettesAtTheirCorners)
{
    struct Case {
        int palette;
        uint32_t bottom, top, centre, edge; // rows 63 and 1; row 0 at columns 127 and 0
    };
    // The palettes that turn with the hue, 4, 5 and 17 to 20, are left out. In each row the centre
    // of the bar has the colour of the bottom row and its edges that of the top.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {1, kGreen, kRed, kGreen, kRed},
        {2, kRed, 0xFE00FE, kRed, 0xFE00FE},
        {3, 0xFE00FE, kRed, 0xFE00FE, kRed},
        {6, kWhite, kWhite, kWhite, kWhite},
        {7, kRed, kRed, kRed, kRed},
        {8, 0x003FFE, 0x003FFE, 0x003FFE, 0x003FFE},
        {9, kYellow, kYellow, kYellow, kYellow},
        {10, kGreen, kGreen, kGreen, kGreen},
        {11, 0xFE0000, 0xFE0000, 0xFE0000, 0xFE0000},
        {12, 0xFEFE00, 0xFEFE00, 0xFEFE00, 0xFEFE00},
        {13, 0xFE003F, 0xFE003F, 0xFE003F, 0xFE003F},
        {14, kGreen, kRed, kGreen, kRed},
        {15, 0xFE0000, kWhite, 0xFE0000, kWhite},
        {16, kRed, 0xFE0000, kRed, 0xFE0000},
    };
    // One object paints all the cases in turn, so cells left over from the palette before would
    // show.
    PicturePalette palette;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.palette);
        ASSERT_TRUE(palette.paint(c.palette, 0.0f));
        const Grid &g = palette.grid();
        EXPECT_EQ(g[63 * kColumns + 10], c.bottom);
        EXPECT_EQ(g[1 * kColumns + 10], c.top);
        EXPECT_EQ(g[127], c.centre);
        EXPECT_EQ(g[128], c.centre);
        EXPECT_EQ(g[0], c.edge);
        EXPECT_EQ(g[255], c.edge);
    }
    // Middle colours of the six-colour gradient: row 32 is colour 2 (green).
    ASSERT_TRUE(palette.paint(2, 0.0f));
    EXPECT_EQ(palette.grid()[32 * kColumns], kGreen);
    EXPECT_FALSE(palette.paint(21, 0.0f));
    EXPECT_FALSE(palette.paint(-1, 0.0f));
}

TEST(PicturePalette, IntegerHsv)
{
    struct Case {
        int h, s, v;
        uint32_t expected;
    };
    // Hues wrap at 360, so 420 gives the yellow of 60. Hue 30 lies half way to yellow, and its
    // 127.5 comes out as 127. With saturation 0 the hue does not matter and all three channels
    // equal the value.
    const Case cases[] = {
        {0, 255, 255, picture::packColour(255, 0, 0)},
        {30, 255, 255, picture::packColour(255, 127, 0)},
        {60, 255, 255, picture::packColour(255, 255, 0)},
        {119, 255, 255, picture::packColour(5, 255, 0)},
        {120, 255, 255, picture::packColour(0, 255, 0)},
        {240, 255, 255, picture::packColour(0, 0, 255)},
        {300, 255, 255, picture::packColour(255, 0, 255)},
        {420, 255, 255, picture::packColour(255, 255, 0)},
        {200, 0, 77, picture::packColour(77, 77, 77)},
        {0, 128, 200, picture::packColour(200, 100, 100)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(picture::hsvColour(c.h, c.s, c.v), c.expected) << c.h << " " << c.s << " " << c.v;
}

// The turning palettes cell by cell against their formulas, worked out per
// cell as the tables must reproduce them.
TEST(PicturePalette, TurningPalettesMatchTheirFormulas)
{
    // The angle of the cell around row cy, column 128, in whole degrees from 0 to 359. Right of
    // the centre on its own row atan2 gives 0, so 180; left of it gives 360, which the remainder
    // folds to 0. The sum with the hue can pass 360 and is left for hsvColour() to wrap.
    const auto wheel = [](int r, int c, int cy, float hue) {
        const double a = std::atan2(double(r - cy), double(c - 128));
        const int d = int(a * 57.295827908797776 + 180) % 360;
        return picture::hsvColour(int(float(d) + hue), 255, 255);
    };
    // 3.14 stands in for pi here and the phases are a third of 2 * 3.14, so exact values of pi
    // would give slightly different colours. A negative t stays negative after the remainder,
    // which the sine takes as it is.
    const auto threeSine = [](int t) {
        const float theta = float(t % 360) / 360.0f * 2.0f * 3.14f;
        const auto ch = [](float a) {
            return uint32_t(int((std::sin(double(a)) + 1) * 127) * 255 / 256);
        };
        return picture::packColour(ch(theta), ch(theta - 2.0933335f), ch(theta + 2.0933335f));
    };
    PicturePalette palette;
    // 360 is tried too, as paint() has to cope with a hue that has not been folded back to 0.
    for (float hue : {0.0f, 5.0f, 180.0f, 355.0f, 360.0f}) {
        for (int number : {4, 17, 18, 19, 20}) {
            ASSERT_TRUE(palette.paint(number, hue));
            const Grid &g = palette.grid();
            for (int r = 0; r < kRows; ++r) {
                for (int c = 0; c < kColumns; ++c) {
                    uint32_t expected = 0;
                    switch (number) {
                    case 4:
                        expected = wheel(r, c, 32, hue);
                        break;
                    case 19:
                        // The centre lies one row below the lowest, so only the upper half of the
                        // wheel shows, where palette 4 has its centre in the middle of the grid.
                        expected = wheel(r, c, 64, hue);
                        break;
                    case 17:
                        // 1.4117647 is 360 / 255, so the 256 columns span one full turn. The hue
                        // is subtracted, so the colours move to the right as it grows.
                        expected = threeSine(int(float(c) * 1.4117647f - hue));
                        break;
                    case 18:
                        expected = picture::hsvColour(int(float(256 - c) + hue) % 360, 255, 255);
                        break;
                    default:
                        // Palette 20: the column does not enter, so the whole grid has one colour
                        // that changes with the hue alone.
                        expected = threeSine(int(1.4117647f - hue));
                    }
                    ASSERT_EQ(g[r * kColumns + c], expected)
                        << "palette " << number << " hue " << hue << " row " << r << " column "
                        << c;
                }
            }
        }
    }
    // The wheel turns with the hue and the three sines differ in phase.
    ASSERT_TRUE(palette.paint(4, 0.0f));
    const uint32_t before = palette.grid()[10 * kColumns + 10];
    ASSERT_TRUE(palette.paint(4, 90.0f));
    EXPECT_NE(palette.grid()[10 * kColumns + 10], before);
    // At 0 the red channel is (0 + 1) * 127 = 127, then 127 * 255 / 256 = 126. The phases of a
    // third of a turn bring green down to 15 and blue up to 236.
    EXPECT_EQ(picture::threeSineColour(0, 255), picture::packColour(126, 15, 236));
}

TEST_F(EngineTest, EveryWaitingPacketIsDrainedAndAnalysed)
{
    for (int i = 0; i < 3; ++i)
        queue(twoTones(960));
    tick();
    // A single tick takes all the waiting packets and passes each on separately and whole: 960
    // floats are 480 stereo frames.
    EXPECT_EQ(handed, (std::vector<uint32_t>{480, 480, 480}));
    EXPECT_TRUE(shared->packets.empty());
    handed.clear();
    tick(); // nothing waiting: no packet, the picture still moves on
    EXPECT_TRUE(handed.empty());
}

// Groups of four floats, ceil(frames / 4) of them, never past the packet.
TEST(PictureEnginePackets, OnlyWholeGroupsEnterTheHistory)
{
    struct Case {
        uint16_t channels;
        uint32_t frames;
        bool adds;
    };
    // One stereo frame asks for one group of four floats but has only two, so nothing enters; two
    // frames fill it. Five mono frames ask for two groups, but only the first is complete.
    const Case cases[] = {{2, 1, false}, {2, 2, true}, {1, 3, false}, {1, 4, true}, {1, 5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        auto shared = std::make_shared<FakeLoopback::Shared>();
        shared->format = {3, c.channels, 48000, 32, uint16_t(4 * c.channels)};
        shared->packets.push_back(bytesOf(std::vector<float>(c.frames * c.channels, 0.5f)));
        FakeLoopback source(shared);
        // Created after the source it points to, so it is destroyed before it.
        auto engine = std::make_unique<PictureEngine>();
        engine->setSource(&source);
        int handed = 0;
        engine->tick([&](const uint8_t *, uint32_t frames) {
            EXPECT_EQ(frames, c.frames);
            ++handed;
        });
        // The packet is handed on even when it is too short to add anything to the history.
        EXPECT_EQ(handed, 1);
        float top = 0;
        for (float v : engine->heldLevels())
            top = std::max(top, v);
        EXPECT_EQ(top > 0, c.adds);
    }
}

TEST_F(EngineTest, ABrokenStreamIsLeftUntilANewOneIsGiven)
{
    queue(twoTones(960));
    // Set while a packet is waiting: the failed read must drop the source and pass nothing on.
    shared->broken = true;
    tick();
    EXPECT_FALSE(engine->hasSource());
    EXPECT_TRUE(handed.empty());
    shared->broken = false;
    tick(); // decays and renders without a source
    EXPECT_TRUE(handed.empty());
    // The stream working again is not enough; reading resumes only with setSource(), and the
    // packet queued before the break is then still there.
    engine->setSource(source.get());
    tick();
    EXPECT_EQ(handed, std::vector<uint32_t>{480});
}

TEST_F(EngineTest, SettingsAndReset)
{
    engine->setGain(-300);
    EXPECT_EQ(engine->gain(), 0);
    engine->setGain(2500);
    engine->setColourScheme(17);
    // Moves the hue on from 0, so that the zero expected after reset() is owed to the reset; the
    // gain and the scheme are set away from their defaults for the same reason.
    engine->present(flat(0.0f).data());
    engine->reset();
    EXPECT_EQ(engine->gain(), 540);
    EXPECT_EQ(engine->colourScheme(), 5);
    EXPECT_EQ(engine->wheelTurn(), 0.0f);
}

} // namespace
