// The controller-data block byte for byte, as the protocol's tables lay it
// out for each version, and the keyboard controller of every shipped model.

#include "openrgb/ControllerData.h"
#include "openrgb/KeyNames.h"
#include "openrgb/KeyboardController.h"
#include "effects/LayoutFile.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace sdk;

namespace {

// Bytes written as the tables list the fields, little-endian.
struct Bytes {
    QByteArray b;
    Bytes &u16(uint16_t v)
    {
        // Low byte first: 0x0102 goes out as 02 01.
        b.append(char(v & 0xFF)).append(char(v >> 8));
        return *this;
    }
    Bytes &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes &str(const char *s)
    {
        // The length counts the closing zero, so "K" becomes 02 00 4B 00: two bytes of length,
        // then two of text.
        u16(uint16_t(qstrlen(s) + 1));
        b.append(s).append('\0');
        return *this;
    }
};

// The smallest controller that still has a mode, a zone with a matrix, an LED and a colour. Its
// values must agree with the literals in expectedBlock(); change both together. Brightness 50 and
// maximum 100 differ, so swapping them would show.
Controller tinyController()
{
    Controller c;
    c.name = "K";
    c.vendor = "V";
    c.description = "D";
    c.version = "1";
    c.serial = "S";
    c.location = "L";
    Mode m;
    m.name = "M";
    m.value = 7;
    m.flags = kModeHasPerLedColour;
    m.brightnessMax = 100;
    m.brightness = 50;
    m.colourMode = kColourModePerLed;
    c.modes = {m};
    Zone z;
    z.name = "Z";
    z.height = 1;
    z.width = 2;
    // Two cells, matching height 1 times width 2: the first points at LED 0, the second is a gap.
    z.matrix = {0, kNoLed};
    z.ledCount = 1;
    c.zones = {z};
    c.leds = {{"A", 0}};
    c.colours = {0x000000FF};
    return c;
}

// Writes the block with Bytes instead of the library's own Writer, so a mistake in the writer
// cannot cancel itself out in the comparison.
QByteArray expectedBlock(uint32_t version)
{
    Bytes d;
    d.u32(kDeviceTypeKeyboard).str("K");
    if (version >= 1)
        d.str("V");
    d.str("D").str("1").str("S").str("L");
    d.u16(1).u32(0); // num_modes, active_mode
    // The flags are a plain 0x20 here while tinyController() uses kModeHasPerLedColour, so the
    // test also pins the value of that constant.
    d.str("M").u32(7).u32(0x20).u32(0).u32(0);
    if (version >= 3)
        d.u32(0).u32(100); // brightness_min, brightness_max
    d.u32(0).u32(0).u32(0); // colors_min, colors_max, speed
    if (version >= 3)
        d.u32(50);
    d.u32(0).u32(1).u16(0); // direction, color_mode, num_colors
    d.u16(1).str("Z").u32(2).u32(1).u32(1).u32(1);
    // The length covers height, width and the cells: 4 + 4 + 2 * 4 = 16 bytes. The gap kNoLed must
    // go out as 0xFFFFFFFF.
    d.u16(16).u32(1).u32(2).u32(0).u32(0xFFFFFFFF); // matrix_len, height, width, map
    if (version >= 4)
        d.u16(0); // num_segments
    d.u16(1).str("A").u32(0);
    d.u16(1).u32(0x000000FF);
    Bytes whole;
    // The leading size counts its own four bytes, so 100 bytes of data would be announced as 104.
    whole.u32(uint32_t(d.b.size() + 4));
    return whole.b + d.b;
}

} // namespace

TEST(ControllerData, EveryVersionMatchesTheDocumentedLayout)
{
    // Version 1 adds the vendor, 3 the brightness fields and 4 the segment count; version 2 must
    // give the same bytes as 1. Hex text keeps a mismatch readable.
    for (uint32_t version = 0; version <= 4; ++version)
        EXPECT_EQ(serialiseController(tinyController(), version).toHex(),
                  expectedBlock(version).toHex())
            << "version " << version;
}

TEST(ControllerData, AZoneWithoutMatrixHasLengthZero)
{
    Controller c = tinyController();
    c.zones[0].matrix.clear();
    const QByteArray with = serialiseController(tinyController(), 0);
    const QByteArray without = serialiseController(c, 0);
    // The two-byte matrix length stays in the block as zero. What goes is height, width and two
    // cells, 16 bytes.
    EXPECT_EQ(with.size() - without.size(), 16);
}

// Every shipped model: one LED per key of its grid, names that are unique,
// the keys every model has by their standard names, gaps as kNoLed.
TEST(KeyboardController, EveryModelHasOneNamedLedPerKey)
{
    const QStringList codes = layoutCodes();
    ASSERT_EQ(codes.size(), 9);
    for (const QString &code : codes) {
        SCOPED_TRACE(code.toStdString());
        const KeyLayout layout = readKeyLayout(code);
        auto reader = openLayout(code);
        // A set, so an offset that occurs twice in the grid counts as one key. Values below 8 are
        // not taken as keys.
        QSet<int> keys;
        for (const KeyGroup &row : readSignedSection(*reader, "Key_Columns"))
            for (qint16 offset : row)
                if (offset >= 8)
                    keys.insert(offset);
        EXPECT_EQ(layout.offsets.size(), keys.size());
        // Duplicate names collapse in the set, so equal sizes mean that no name occurs twice.
        EXPECT_EQ(QSet<QByteArray>(layout.names.begin(), layout.names.end()).size(),
                  layout.names.size());
        EXPECT_TRUE(layout.names.contains(code == "0f0000011108" ? "Key: Enter (ISO)" : "Key: Enter"));
        for (const char *name : {"Key: Space", "Key: Left Shift", "Key: A",
                                 "Key: 1", "Key: Left Control", "Key: Right Shift"})
            EXPECT_TRUE(layout.names.contains(name)) << name;
        // Comparing two truth values checks both directions: Escape must be there on every other
        // model and must be missing on this one.
        EXPECT_EQ(layout.names.contains("Key: Escape"), code != "0a0000011061");
        int mapped = 0;
        for (uint32_t v : layout.matrix)
            mapped += v != kNoLed;
        // As many filled cells as LEDs: a key missing from the matrix, or one entered once too
        // often, changes the count.
        EXPECT_EQ(mapped, layout.offsets.size());
        // The matrix is a full rectangle, gaps included, because height and width are all a client
        // has to find a cell by.
        EXPECT_EQ(layout.matrix.size(), int(layout.height * layout.width));
    }
}

TEST(KeyboardController, NamesFollowThePlaceInTheGrid)
{
    struct Case {
        const char *code;
        int row, column;
        const char *name;
    } cases[] = {
        {"0f00000000e7", 0, 0, "Key: Escape"},   {"0f00000000e7", 3, 2, "Key: A"},
        {"0f00000000e7", 5, 6, "Key: Space"},    {"0a0000011087", 0, 16, "Key: Pause/Break"},
        {"0a0000011104", 4, 20, "Key: Number Pad Enter"},
        {"0f0000011108", 4, 1, "Key: \\ (ISO)"}, {"0f0000011108", 3, 12, "Key: #"},
        {"0f0000011088", 4, 12, "Key: Right Shift"}, {"0a0000011061", 0, 1, "Key: 1"},
    };
    // Rows and columns count from zero here, so row 3, column 2 is the fourth row and the third
    // column.
    for (const Case &c : cases)
        EXPECT_EQ(standardKeyName(c.code, c.row, c.column), QByteArray(c.name)) << c.code;
    // Places the grid does not settle get a plain description.
    EXPECT_EQ(keyName("0f00000000e7", 1, 14), QByteArray("Key at row 2, column 15"));
    // An unknown model code falls back to the same description, so a key still gets a name.
    EXPECT_EQ(keyName("ffffffffffff", 0, 0), QByteArray("Key at row 1, column 1"));
}

TEST(KeyboardController, ModesAndColoursOfTheKeyboard)
{
    const KeyLayout layout = readKeyLayout("0f00000000e7");
    KeyboardFacts facts;
    facts.code = "0f00000000e7";
    facts.effects = {169, 172};
    // The active mode is given as a mode value, not as an index. Three modes come before the two
    // effects, so the second effect ends up at index 4.
    facts.activeMode = kFirstMusicMode + 1;
    facts.brightness = 40;
    // Writes one key's colour at that key's offset in the frame; describeKeyboard() has to find it
    // again through the same offset and report it as LED 3.
    putColour(facts.frame.data(), layout.offsets[3], 0x00332211);
    const Controller c = describeKeyboard(layout, facts);
    QList<QByteArray> names;
    for (const Mode &m : c.modes)
        names << m.name;
    EXPECT_EQ(names, (QList<QByteArray>{"Direct", "Static", "Off", "Dazzling Rock",
                                        "Gurgling Stream"}));
    EXPECT_EQ(c.activeMode, 4);
    EXPECT_EQ(c.modes[4].brightness, 40u);
    EXPECT_EQ(c.name, QByteArray("Reference model"));
    EXPECT_EQ(c.serial, QByteArray("0f00000000e7"));
    ASSERT_EQ(c.colours.size(), layout.offsets.size());
    EXPECT_EQ(c.colours[3], 0x00332211u);
    // The neighbour stays black, which would fail if colours were read one key off.
    EXPECT_EQ(c.colours[2], 0u);
    // Red is the low byte of the colour value, so 0x00332211 has red 0x11, green 0x22 and blue
    // 0x33.
    EXPECT_EQ(facts.frame[layout.offsets[3]], 0x11); // red first in the frame
}
