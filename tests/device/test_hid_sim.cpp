/*
 * Feeds the simulated keyboards their text settings, plugs and unplugs them, and compares what
 * comes back with fixed figures. The keyboard list is parsed first, because control text is read
 * against it and yields one row of interface flags per keyboard, in list order. The later tests go
 * through a backend, whose connections depend on the plugged state at the time of each call.
 */
#include "device/SimHotplugMonitor.h"
#include "device/hid_sim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(SimKeyboards, ParsesTheEnvironmentList)
{
    QStringList errors;
    const auto keyboards =
        parseSimKeyboards("0F00000000E7,1a2c,9001,cable; 0a12345678bc,1A2C,9002,wireless,5,3;"
                          "0f00000000e7,1a2c,cable;123,1a2c,9001,cable;0f00000000e7,zz,9001,cable;"
                          "0f00000000e7,1a2c,9001,usb;0f00000000e7,1a2c,9001,cable,x;",
                          &errors);
    ASSERT_EQ(keyboards.size(), 2u);
    EXPECT_EQ(keyboards[0].code, "0f00000000e7");
    EXPECT_EQ(keyboards[0].vid, 0x1a2c);
    EXPECT_EQ(keyboards[0].pid, 0x9001);
    EXPECT_FALSE(keyboards[0].wireless);
    EXPECT_EQ(keyboards[0].musicMode, 1);
    EXPECT_TRUE(keyboards[1].wireless);
    EXPECT_EQ(keyboards[1].musicMode, 5);
    EXPECT_EQ(keyboards[1].sideMode, 3);
    // One error for each bad entry: a missing field, a short code, a non-hex vendor, an unknown
    // kind and a non-numeric extra. The empty piece after the last semicolon adds none.
    EXPECT_EQ(errors.size(), 5);
}

TEST(SimKeyboards, ControlTextListsWhatIsPlugged)
{
    const auto keyboards = parseSimKeyboards("0f00000000e7,1a2c,9001,cable;0a12345678bc,1a2c,9002,"
                                             "wireless;0f00000000e8,1a2c,9001,cable");
    const SimPresence presence = parseSimControl("# plugged now\n"
                                                 "0F00000000E7\n"
                                                 "0a12345678bc 1 7  # interface 7 does not exist\n"
                                                 "ffffffffffff\n",
                                                 keyboards);
    // A code alone plugs both interfaces, and "1 7" leaves just interface 1. The unlisted third
    // keyboard stays out, and the unknown code adds no row.
    EXPECT_EQ(presence, (SimPresence{{true, true}, {false, true}, {false, false}}));
}

TEST(SimKeyboards, UnpluggedInterfacesFailForGood)
{
    SimHidBackend sim(parseSimKeyboards("0f00000000e7,1a2c,9001,cable"));
    ASSERT_EQ(sim.enumerate(0x1a2c, 0x9001).size(), 2u);
    EXPECT_TRUE(sim.enumerate(0x1a2c, 0x9002).empty());
    // The path holds the keyboard's index, then the interface: keyboard 0, interface 1.
    auto connection = sim.open("sim:0:1");
    ASSERT_TRUE(connection);
    const auto changes = sim.setPlugged("0f00000000e7", false);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].arrived);
    EXPECT_TRUE(sim.enumerate(0, 0).empty());
    EXPECT_FALSE(sim.open("sim:0:1"));

    uint8_t report[64] = {9};
    EXPECT_EQ(connection->write(report, sizeof report), -1);
    EXPECT_EQ(connection->lastError(), "No such device");
    sim.setPlugged("0f00000000e7", true);
    EXPECT_EQ(connection->read(report, sizeof report, 0), -1); // an old handle stays dead
    EXPECT_TRUE(sim.open("sim:0:1"));
}

} // namespace

// The count a measuring run reads in place of the report log: the same lit
// rule as the scripts' (a cabled frame's key slots, bytes 8 to 517), and the
// final figures written when the keyboard goes away.
TEST(SimKeyboards, ReportCountKeepsReportsAndLitFrames)
{
    const QString path = QDir::temp().filePath(
        QStringLiteral("kyrex-report-count-%1").arg(QCoreApplication::applicationPid()));
    qputenv("KYREX_SIM_KEYBOARDS", "0f00000000e7,1a2c,9001,cable");
    qputenv("KYREX_SIM_REPORT_COUNT", QFile::encodeName(path));
    {
        // The inner scope destroys the connection and backend before the file is read, since the
        // final figures are written only then.
        auto sim = SimHidBackend::fromEnvironment();
        ASSERT_TRUE(sim);
        auto connection = sim->open("sim:0:1");
        ASSERT_TRUE(connection);
        // -1 lights nothing, 8 and 517 are the edges of the key slots, and 7 and 518 lie just
        // outside: five reports, two lit. The leading 9 must not count as light.
        for (int litByte : {-1, 8, 517, 518, 7}) {
            uint8_t frame[520] = {9};
            if (litByte >= 0)
                frame[litByte] = 0x40;
            ASSERT_EQ(connection->setFeature(frame, sizeof frame), int(sizeof frame));
        }
    }
    qunsetenv("KYREX_SIM_KEYBOARDS");
    qunsetenv("KYREX_SIM_REPORT_COUNT");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList numbers = QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
    // Removed before the checks below, so a failed one leaves no file behind.
    file.remove();
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(numbers[0].trimmed(), "5");
    EXPECT_EQ(numbers[1].trimmed(), "2");
}
