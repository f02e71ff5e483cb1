/*
 * These tests drive the report calls of a keyboard record and check return values, the bytes that
 * reach the connection and the state left in the record. Except in the last test, the record sits
 * on a scripted connection. The script is shared between test and connection, so a test queues
 * reads in it beforehand and inspects the written reports afterwards. The last test opens both
 * interfaces of a simulated keyboard instead.
 */
#include "DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Script = ScriptedConnection::Script;

TEST(HidDevice, ShortWritesArePaddedToTheOutputLength)
{
    auto script = std::make_shared<Script>();
    auto record = scriptedRecord(script);
    // The return value is the padded length, so 7 bytes in give 65 back.
    const uint8_t data[7] = {9, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(writeReport(record.get(), data, sizeof data), 65);
    ASSERT_EQ(script->written.size(), 1u);
    EXPECT_EQ(script->written[0], report({9, 1, 2, 3, 4, 5, 6}, 65));

    // A write as long as the report or longer goes out as it is.
    const Bytes longer(70, 0xAB);
    EXPECT_EQ(writeReport(record.get(), longer.data(), longer.size()), 70);
    EXPECT_EQ(script->written[1], longer);
}

TEST(HidDevice, ReadsDropALeadingZeroByteOnly)
{
    auto script = std::make_shared<Script>();
    // Each entry is one received report: the first loses its leading zero and counts 3 of 4 bytes,
    // the second starts with 9 and keeps all three.
    script->reads = {{0, 0xA1, 0xA2, 0xA3}, {9, 0xB1, 0xB2}, {0x13, 1, 2, 3, 4, 5}};
    auto record = scriptedRecord(script);
    Bytes buffer(8, 0xEE);

    EXPECT_EQ(readReport(record.get(), buffer.data(), buffer.size(), 20), 3);
    // The fourth byte is still the 0xEE filler, which shows that nothing past the count was
    // written.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0xA1, 0xA2, 0xA3, 0xEE}));

    EXPECT_EQ(readReport(record.get(), buffer.data(), buffer.size(), 20), 3);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{9, 0xB1, 0xB2}));

    // At most `length` bytes are copied; the count received is still returned.
    Bytes small(2, 0);
    EXPECT_EQ(readReport(record.get(), small.data(), small.size(), 20), 6);
    EXPECT_EQ(small, (Bytes{0x13, 1}));
}

TEST(HidDevice, TimedOutReadStaysPendingAndLeavesTheBufferAlone)
{
    auto script = std::make_shared<Script>();
    // The empty entry plays the timeout. It makes the first read return 0 and leave readPending
    // set; the second read then delivers the report and clears it.
    script->reads = {{}, {9, 0x42}};
    auto record = scriptedRecord(script);
    Bytes buffer(4, 0xEE);

    EXPECT_EQ(readReport(record.get(), buffer.data(), buffer.size(), 20), 0);
    EXPECT_TRUE(record->readPending);
    EXPECT_EQ(buffer, Bytes(4, 0xEE));

    EXPECT_EQ(readReport(record.get(), buffer.data(), buffer.size(), 20), 2);
    EXPECT_FALSE(record->readPending);
    EXPECT_EQ(buffer, (Bytes{9, 0x42, 0xEE, 0xEE}));
}

TEST(HidDevice, FailuresKeepTheFirstLineOfTheOsError)
{
    auto script = std::make_shared<Script>();
    script->failWith = 1;
    auto record = scriptedRecord(script);
    uint8_t buffer[4] = {};
    EXPECT_EQ(writeReport(record.get(), buffer, 4), -1);
    EXPECT_EQ(record->lastError, "Input/output error");
    EXPECT_EQ(readReport(record.get(), buffer, 4, 20), -1);
    // Unlike a timeout, a failed read leaves nothing pending.
    EXPECT_FALSE(record->readPending);
    EXPECT_EQ(setFeature(record.get(), buffer, 4), -1);
    EXPECT_EQ(getFeature(record.get(), buffer, 4), -1);
}

TEST(HidDevice, ARecordNoLongerValidIsNotTouched)
{
    auto script = std::make_shared<Script>();
    script->reads = {{9, 1}};
    auto record = scriptedRecord(script);
    // With the mark cleared, writes and both feature calls return -2 but a read returns -1, so
    // callers can't test for one common code.
    record->validMark = 0;
    uint8_t buffer[4] = {};
    EXPECT_EQ(writeReport(record.get(), buffer, 4), -2);
    EXPECT_EQ(readReport(record.get(), buffer, 4, 20), -1);
    EXPECT_EQ(setFeature(record.get(), buffer, 4), -2);
    EXPECT_EQ(getFeature(record.get(), buffer, 4), -2);
    EXPECT_EQ(writeReport(nullptr, buffer, 4), -2);
    EXPECT_TRUE(script->written.empty());
    // The queued report is still there, so the refused read never reached the connection.
    EXPECT_EQ(script->reads.size(), 1u);
}

TEST(HidDevice, OpenPathFillsTheRecordFromTheInterface)
{
    SimRig rig({cableKeyboard("0f00000000e7")});
    KeyboardRecordPtr lighting = rig.open("0f00000000e7", 1);
    ASSERT_TRUE(lighting);
    EXPECT_EQ(lighting->featureReportLength, 520);
    EXPECT_EQ(lighting->inputReportLength, 64u);
    EXPECT_EQ(lighting->outputReportLength, 64);
    EXPECT_EQ(lighting->readBuffer.size(), 64u);
    EXPECT_EQ(lighting->vid, 0x1a2c);
    EXPECT_EQ(lighting->pid, 0x9001);
    EXPECT_EQ(lighting->productName, "Simulated Keyboard");
    // Opening fills in lengths, ids and name, but the device code stays null until it is set
    // separately.
    EXPECT_TRUE(lighting->code.isNull());
    KeyboardRecordPtr keys = rig.open("0f00000000e7", 0);
    ASSERT_TRUE(keys);
    // Both interfaces of one keyboard share the instance key, although only interface 1 has a
    // feature report.
    EXPECT_EQ(keys->instanceKey, lighting->instanceKey);
    EXPECT_EQ(keys->featureReportLength, 0);
}

} // namespace
