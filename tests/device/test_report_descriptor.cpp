/*
 * Checks the report lengths that parseReportDescriptor works out for input, output and feature
 * reports, and whether it finds report IDs. The descriptors come from hex text fixtures or are
 * written inline, and both kinds pass through one helper that compares all four results. Lengths
 * are in bytes and include the ID byte, while a kind without any report stays at 0.
 */
#include "device/ReportDescriptor.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Hex bytes of a descriptor fixture, comments ("#" to the end of a line) left out.
std::vector<uint8_t> readFixture(const QString &name)
{
    QFile file(QStringLiteral(KYREX_TEST_DATA "/device/") + name);
    // ASSERT_TRUE does not compile in a function that returns a value, so an unreadable file
    // records a failure and yields no bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    std::vector<uint8_t> bytes;
    for (QString line : QString::fromLatin1(file.readAll()).split('\n')) {
        // Without a '#' indexOf gives -1, and left(-1) keeps the whole line.
        line = line.left(line.indexOf('#'));
        for (const QString &word : line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            bytes.push_back(uint8_t(word.toUInt(nullptr, 16)));
    }
    return bytes;
}

struct Lengths {
    uint16_t input, output, feature;
    bool numbered;
};

void expectLengths(const std::vector<uint8_t> &descriptor, Lengths expected)
{
    const ReportDescriptorInfo info = parseReportDescriptor(descriptor.data(), descriptor.size());
    EXPECT_EQ(info.lengths.input, expected.input);
    EXPECT_EQ(info.lengths.output, expected.output);
    EXPECT_EQ(info.lengths.feature, expected.feature);
    EXPECT_EQ(info.numberedReports, expected.numbered);
}

TEST(ReportDescriptor, CabledKeyboardGetsTheLightingLengths)
{
    expectLengths(readFixture("cable_keyboard_lighting.rdesc"), {64, 64, 520, true});
}

TEST(ReportDescriptor, WirelessReceiverGetsTwentyByteReports)
{
    expectLengths(readFixture("wireless_receiver.rdesc"), {20, 20, 0, true});
}

TEST(ReportDescriptor, EdgeCases)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        Lengths expected;
    };
    // A field takes size (0x75) times count (0x95) bits. With two IDs, report 1 has 4 + 4 bytes
    // plus its ID, 9, which beats 6 + 1 for report 2. The long item carries 81 02 as data: taken
    // for a field it would make the length 7 instead of 4.
    const std::vector<Case> cases = {
        // Without report IDs the ID byte is still counted, as 0.
        {"unnumbered 64-byte reports",
         {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x91, 0x02, 0xC0},
         {65, 65, 0, false}},
        {"bits round up to a whole byte", {0x75, 0x01, 0x95, 0x05, 0x91, 0x02}, {0, 2, 0, false}},
        {"fields of one report add up, reports of different IDs do not",
         {0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0x81, 0x02, 0x85, 0x02, 0x95, 0x06, 0x81,
          0x02},
         {9, 0, 0, true}},
        {"pop restores size and count",
         {0x75, 0x08, 0x95, 0x02, 0xA4, 0x75, 0x10, 0x95, 0x08, 0xB4, 0xB1, 0x02},
         {0, 0, 3, false}},
        {"long item skipped",
         {0x75, 0x08, 0x95, 0x03, 0xFE, 0x02, 0x10, 0x81, 0x02, 0x81, 0x02},
         {4, 0, 0, false}},
        {"truncated item ignored",
         {0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x96, 0x07},
         {3, 0, 0, false}},
        {"huge count capped",
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1, 0x02},
         {0, 0, 0xFFFF, false}},
        {"pop without push keeps the state",
         {0x75, 0x08, 0x95, 0x01, 0xB4, 0x81, 0x02},
         {2, 0, 0, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectLengths(c.bytes, c.expected);
    }
}

} // namespace
