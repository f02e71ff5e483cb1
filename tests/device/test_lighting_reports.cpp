/*
 * These tests pin down the exact bytes, pauses and read counts of the lighting protocol. Most open
 * a simulated cabled keyboard or wireless receiver through a rig, call one protocol function and
 * compare the rig's log with expected reports. Cabled keyboards get a whole frame as a feature
 * report, receivers get 20-byte output reports holding colour groups. The code exchange comes
 * first where a test depends on the report id and extra pause it stores in the record.
 */
#include "DeviceTestSupport.h"

#include "device/LightingReports.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kCable = QStringLiteral("0f00000000e7");
const QString kReceiver = QStringLiteral("0a12345678bc");

// Builds a line as the rig logs it: code, kind and hex bytes, separated by single spaces.
QString logLine(const QString &code, const char *kind, const Bytes &bytes)
{
    return code + ' ' + kind + ' ' + hexOf(bytes);
}

Bytes emptyFrame()
{
    return Bytes(kFrameSize, 0);
}

// Slot n occupies three bytes from offset 8 + 3n, after the 8 header bytes: slot 0 is at 8 to 10
// and slot 5 at 23 to 25.
void paint(Bytes &frame, int slot, uint8_t r, uint8_t g, uint8_t b)
{
    frame[size_t(8 + 3 * slot)] = r;
    frame[size_t(9 + 3 * slot)] = g;
    frame[size_t(10 + 3 * slot)] = b;
}

TEST(LightingReports, FeatureCodeExchangeChoosesReportIdAndPause)
{
    struct Case {
        const char *findCode;
        uint8_t reportId;
        int extraDelay;
    } cases[] = {{"0a1234567890", 9, 15}, {"0A1234567890", 9, 15}, {"031234567890", 6, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.findCode);
        SimRig rig({cableKeyboard(kCable)});
        KeyboardRecordPtr record = rig.open(kCable, 1);
        // The result is the code the keyboard answers with, not the one passed in.
        EXPECT_EQ(readDeviceCode(record.get(), c.findCode, true), kCable);
        EXPECT_EQ(record->reportId, c.reportId);
        EXPECT_EQ(record->extraDelay, c.extraDelay);
        const Bytes request = report({c.reportId, 0x82, 0x01, 0x00, 0x01, 0x00, 0x06}, 520);
        EXPECT_EQ(rig.logLines(), QStringList{logLine(kCable, "feature", request)});
    }
}

// Two different failures: a silent keyboard yields twelve zeros, while a record that can't make
// the exchange yields an empty string.
TEST(LightingReports, CodeExchangesWithoutAnAnswer)
{
    SimKeyboardSpec silent = cableKeyboard(kCable);
    silent.answers = false;
    SimRig rig({silent, wirelessReceiver(kReceiver)});
    EXPECT_EQ(readDeviceCode(rig.open(kCable, 1).get(), "0f00000000e7", true), "000000000000");
    // No 520-byte feature report: no exchange at all.
    KeyboardRecordPtr receiver = rig.open(kReceiver, 1);
    EXPECT_EQ(readDeviceCode(receiver.get(), kReceiver, true), "");
    EXPECT_EQ(rig.sim->reports(kReceiver).size(), 0u);
}

TEST(LightingReports, ReceiverCodeExchangeAlwaysSendsFourRequestsForANewRecord)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    EXPECT_EQ(readDeviceCode(record.get(), kReceiver, false), kReceiver);
    // The request is 19 bytes plus a checksum byte, the sum of the others: 0x13 + 0x05 + 0x01 =
    // 0x19.
    const QString request = logLine(kReceiver, "output", report({0x13, 0x05, 0x01}, 19)) + "19";
    EXPECT_EQ(rig.logLines(), QStringList({request, request, request, request}));

    // Once the record knows its code a single request does.
    setDeviceCode(record.get(), kReceiver);
    EXPECT_EQ(readDeviceCode(record.get(), kReceiver, false), kReceiver);
    EXPECT_EQ(rig.logLines().size(), 5);
}

TEST(LightingReports, ReceiverThatNeverAnswersReadsAsZeros)
{
    SimKeyboardSpec silent = wirelessReceiver(kReceiver);
    silent.answers = false;
    SimRig rig({silent});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    EXPECT_EQ(readDeviceCode(record.get(), kReceiver, false), "000000000000");
    EXPECT_EQ(rig.logLines().size(), 4);
    // Each of the four requests is followed by 30 fruitless reads, 120 in all, before the zeros
    // are returned.
    EXPECT_EQ(rig.sim->readCount(kReceiver), 4 * 30);
}

TEST(LightingReports, IdentificationAndModeQuery)
{
    struct Case {
        uint8_t reportId, checksum, mode, side;
        uint8_t expectedSide;
        const char *logText;
    } cases[] = {{9, 0x6C, 1, 7, 0, "Activate Audion"},
                 {6, 0x6F, 5, 3, 3, "Activate Audion And Side"},
                 {9, 0x6C, 0, 0, 0, "Disbel Audion"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logText);
        SimKeyboardSpec spec = cableKeyboard(kCable);
        spec.musicMode = c.mode;
        spec.sideMode = c.side;
        SimRig rig({spec});
        KeyboardRecordPtr record = rig.open(kCable, 1);
        record->reportId = c.reportId;
        EXPECT_EQ(identifyDevice(record.get()), kCable);
        EXPECT_EQ(record->code, kCable.toLatin1());
        EXPECT_EQ(record->audioMode, c.mode);
        EXPECT_EQ(record->sideMode, c.expectedSide);
        Bytes identification = report({c.reportId, 0x82, 0x01, 0x00, 0x01, 0x00, 0x06}, 64);
        identification[63] = c.checksum;
        // The mode query starts with 0x09 even when the record's report id is 6, so its checksum
        // is the same in every case: the sum 0xA9 complemented is 0x56.
        Bytes query = report({0x09, 0x82, 0x09, 0x00, 0x01, 0x01, 0x13}, 64);
        query[63] = 0x56;
        EXPECT_EQ(rig.logLines(), QStringList({logLine(kCable, "output", identification),
                                               logLine(kCable, "output", query)}));
        // One read brings the code; the mode query always makes its ten.
        EXPECT_EQ(rig.sim->readCount(kCable), 1 + 10);
        QFile log(rig.dataPath() + "/QZuMusicKyrexPlug/Log.txt");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().startsWith(QByteArray(c.logText) + "   "));
    }
}

TEST(LightingReports, IdentificationWithoutAnAnswerGivesAnEmptyCode)
{
    SimKeyboardSpec silent = cableKeyboard(kCable);
    silent.answers = false;
    SimRig rig({silent});
    KeyboardRecordPtr record = rig.open(kCable, 1);
    record->reportId = 9;
    // A stale value is planted here so that the reset to 0 becomes visible.
    record->audioMode = 4;
    EXPECT_EQ(identifyDevice(record.get()), "");
    EXPECT_TRUE(record->code.isNull());
    EXPECT_EQ(record->audioMode, 0);
    // Without an answer the identification uses up all ten of its reads, and the mode query still
    // makes its own ten.
    EXPECT_EQ(rig.sim->readCount(kCable), 10 + 10);
}

TEST(LightingReports, CabledFrameCarriesTheHeaderAndPauses)
{
    struct Case {
        const char *findCode;
        int minimumMs;
    } cases[] = {{"0f00000000e7", 20}, {"0a00000000e7", 35}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.findCode);
        SimRig rig({cableKeyboard(kCable)});
        KeyboardRecordPtr record = rig.open(kCable, 1);
        readDeviceCode(record.get(), c.findCode, true);
        Bytes frame = emptyFrame();
        for (size_t i = 8; i < 518; ++i)
            frame[i] = uint8_t(i * 7);
        frame[519] = 0xFF; // the single-colour marker goes out too
        // The expectation is copied before the call because the call overwrites the first 8 bytes
        // of the frame.
        Bytes expected = frame;
        const Bytes header = {record->reportId, 0x08, 0x00, 0x00, 0x01, 0x00, 0x7A, 0x01};
        std::copy(header.begin(), header.end(), expected.begin());

        QElapsedTimer timer;
        timer.start();
        writeFrameReports(record.get(), frame.data(), false);
        EXPECT_GE(timer.elapsed(), c.minimumMs);
        EXPECT_EQ(frame, expected); // header written in place
        EXPECT_EQ(rig.logLines().last(), logLine(kCable, "feature", expected));
    }
}

// A cabled keyboard keeps the last frame it was given: the same frame again
// costs neither a report nor its pause. Any other report to the interface
// may have changed what the keys show, so the next frame goes out in full.
TEST(LightingReports, CabledFrameTheKeysAlreadyShowIsNotSentAgain)
{
    SimRig rig({cableKeyboard(kCable)});
    KeyboardRecordPtr record = rig.open(kCable, 1);
    readDeviceCode(record.get(), kCable, true);
    Bytes lit = emptyFrame();
    paint(lit, 3, 10, 20, 30);
    const Bytes dark = emptyFrame();
    // Sends a copy, so the header written in place doesn't alter the test's frame, and returns the
    // log size so that each step shows whether a report went out.
    auto send = [&](const Bytes &frame) {
        Bytes copy = frame;
        writeFrameReports(record.get(), copy.data(), false);
        return rig.logLines().size();
    };
    const int before = rig.logLines().size();
    EXPECT_EQ(send(lit), before + 1);
    EXPECT_EQ(send(lit), before + 1);
    EXPECT_EQ(send(dark), before + 2);
    EXPECT_EQ(send(dark), before + 2);
    // Only the latest frame is remembered: lit was sent before, but dark came in between, so it
    // goes out again.
    EXPECT_EQ(send(lit), before + 3);
    readDeviceCode(record.get(), kCable, true);
    const int afterQuery = rig.logLines().size();
    EXPECT_EQ(send(lit), afterQuery + 1);
}

// The report takes the length the interface declares: 0 sends nothing, 64 cuts the frame off after
// 64 bytes, and 600 sends the 520 frame bytes followed by 80 zeros.
TEST(LightingReports, CabledRecordsWithAnotherFeatureLength)
{
    using Script = ScriptedConnection::Script;
    Bytes frame = emptyFrame();
    std::fill(frame.begin() + 8, frame.end(), 0x5A);
    for (uint16_t length : {uint16_t(0), uint16_t(64), uint16_t(600)}) {
        SCOPED_TRACE(length);
        auto script = std::make_shared<Script>();
        script->lengths = {64, 64, length};
        KeyboardRecordPtr record = scriptedRecord(script);
        record->reportId = 9;
        Bytes copy = frame;
        writeFrameReports(record.get(), copy.data(), false);
        if (length == 0) {
            EXPECT_TRUE(script->features.empty());
            continue;
        }
        ASSERT_EQ(script->features.size(), 1u);
        const Bytes &sent = script->features[0];
        ASSERT_EQ(sent.size(), length);
        const size_t fromFrame = std::min<size_t>(length, 520);
        // The comparison uses the copy because it holds the header that was written in place.
        EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + fromFrame, copy.begin()));
        EXPECT_TRUE(
            std::all_of(sent.begin() + fromFrame, sent.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(LightingReports, WirelessSingleColourReport)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    Bytes frame = emptyFrame();
    paint(frame, 0, 0x01, 0x02, 0x03);
    paint(frame, 5, 0x40, 0x40, 0x40); // ignored: the marker says slot 0 for every key
    frame[519] = 0xFF;
    QElapsedTimer timer;
    timer.start();
    writeFrameReports(record.get(), frame.data(), false);
    EXPECT_GE(timer.elapsed(), 20);
    Bytes expected = report({0x13, 0x88, 0x01, 0x00, 0x23, 0x01, 0x02, 0x03}, 20);
    // The last byte is the low byte of the sum of the first 19: 0x13 + 0x88 + 0x01 + 0x23 + 0x01 +
    // 0x02 + 0x03 = 0xC5.
    expected[19] = 0xC5;
    EXPECT_EQ(rig.logLines(), QStringList{logLine(kReceiver, "output", expected)});
}

TEST(LightingReports, WirelessColourGroups)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    Bytes frame = emptyFrame();
    paint(frame, 0, 255, 0, 0);
    paint(frame, 1, 255, 0, 0);
    paint(frame, 5, 0, 0, 255);
    paint(frame, 129, 9, 9, 9); // beyond the 129 slots a receiver takes
    writeFrameReports(record.get(), frame.data(), false);
    // Each group is red, green, blue, a slot count and the slots. Red with slots 0 and 1 takes 6
    // bytes and blue with slot 5 takes 5, so the payload is 11 bytes and the fifth byte is 0x10 +
    // 11 = 0x1B. Black slots get no group.
    Bytes expected = report({0x13, 0x88, 0x01, 0x00, 0x1B, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00,
                             0x00, 0xFF, 0x01, 0x05},
                            20);
    expected[19] = checksum20(expected.data());
    EXPECT_EQ(expected[19], 0xBE);
    EXPECT_EQ(rig.logLines(), QStringList{logLine(kReceiver, "output", expected)});
}

// With a different colour in each of the 129 slots there are 129 groups of 5 bytes, 645 in all. At
// 14 payload bytes per report that makes 46 full chunks and one with a single byte.
TEST(LightingReports, ManyColoursAreCutIntoFortySevenChunks)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    Bytes frame = emptyFrame();
    for (int slot = 0; slot < 129; ++slot)
        paint(frame, slot, uint8_t(slot + 1), 0x10, 0x20);
    QElapsedTimer timer;
    timer.start();
    writeFrameReports(record.get(), frame.data(), true);
    EXPECT_GE(timer.elapsed(), 47 * 13);

    const std::vector<SimReport> reports = rig.sim->reports(kReceiver);
    ASSERT_EQ(reports.size(), 47u);
    Bytes payload;
    for (size_t j = 0; j < reports.size(); ++j) {
        const Bytes &r = reports[j].bytes;
        ASSERT_EQ(r.size(), 20u);
        // Bytes 2 and 3 carry the number of chunks and the zero-based index of this one.
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{0x13, 0x88, 47, uint8_t(j)}));
        const size_t n = r[4] - 0x10u;
        EXPECT_EQ(n, j < 46 ? 14u : 1u);
        EXPECT_EQ(r[19], checksum20(r.data()));
        EXPECT_TRUE(
            std::all_of(r.begin() + 5 + long(n), r.begin() + 19, [](uint8_t b) { return b == 0; }));
        // Chunks ignore group borders: the third group has four bytes in chunk 0 and its last in
        // chunk 1. The groups can therefore be checked only after the payload is joined again.
        payload.insert(payload.end(), r.begin() + 5, r.begin() + 5 + long(n));
    }
    ASSERT_EQ(payload.size(), 645u);
    EXPECT_EQ(payload, colourGroupPayload(frame.data()));
    for (int slot = 0; slot < 129; ++slot) {
        const Bytes group(payload.begin() + 5 * slot, payload.begin() + 5 * slot + 5);
        EXPECT_EQ(group, (Bytes{uint8_t(slot + 1), 0x10, 0x20, 1, uint8_t(slot)}));
    }
}

TEST(LightingReports, AllBlackSendsNothing)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    Bytes frame = emptyFrame();
    // With slot 150 ignored the frame counts as black, and not even a clear report is sent.
    paint(frame, 150, 1, 1, 1); // only slots a receiver does not take
    writeFrameReports(record.get(), frame.data(), false);
    EXPECT_TRUE(rig.logLines().isEmpty());
}

TEST(LightingReports, WirelessClearReport)
{
    SimRig rig({wirelessReceiver(kReceiver)});
    KeyboardRecordPtr record = rig.open(kReceiver, 1);
    writeWirelessClearReport(record.get());
    // The layout matches the single-colour report with black as the colour, so the checksum falls
    // by the colour bytes: 0xC5 - 0x06 = 0xBF.
    Bytes expected = report({0x13, 0x88, 0x01, 0x00, 0x23}, 20);
    expected[19] = 0xBF;
    EXPECT_EQ(rig.logLines(), QStringList{logLine(kReceiver, "output", expected)});
}

} // namespace
