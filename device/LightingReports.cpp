/*
 * Builds the byte reports exchanged with a keyboard and moves them through the record with
 * writeReport, readReport, setFeature and getFeature. writeFrameReports takes one lighting frame
 * and picks its path: a feature report for a cabled record, otherwise one single-colour report or
 * a run of colour-group reports. readDeviceCode and identifyDevice send a request and take the
 * code from the answer; identifyDevice then goes on to the mode query. applyModelPacing has to run
 * before identifyDevice or a cabled frame, because the report ID it stores becomes byte 0 of what
 * they send.
 */
#include "device/LightingReports.h"

#include "base/Settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kReadTimeoutMs = 20;
constexpr int kWirelessSlots = 129;
constexpr size_t kChunkSize = 14;
constexpr size_t kShortReport = 20;
constexpr size_t kLongReport = 64;
constexpr uint8_t kWirelessReportId = 0x13;

// Atomic, so setting and reading it from different threads needs no lock.
std::atomic<bool> g_amdProcessor{false};

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QString codeText(const uint8_t *bytes)
{
    return QString::asprintf("%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                             bytes[4], bytes[5]);
}

// A zeroed buffer for a report of `length` bytes that the protocol fills up to
// byte minimum - 1, so short report lengths never make the fill overrun it.
std::vector<uint8_t> reportBuffer(size_t length, size_t minimum)
{
    return std::vector<uint8_t>(std::max(length, minimum), 0);
}

QString codeViaFeature(KeyboardRecord *record, const QString &FindCode)
{
    if (record->featureReportLength != kFrameSize)
        return QString();
    // Runs first because the request below carries the report ID it sets.
    applyModelPacing(record, FindCode);
    std::array<uint8_t, kFrameSize> buffer{};
    const uint8_t request[] = {record->reportId, 0x82, 0x01, 0x00, 0x01, 0x00, 0x06};
    std::memcpy(buffer.data(), request, sizeof request);
    setFeature(record, buffer.data(), buffer.size());
    pause(10);
    getFeature(record, buffer.data(), buffer.size());
    // The request fills only bytes 0 to 6, so these six bytes stay zero unless an answer
    // overwrites them.
    return codeText(buffer.data() + 8);
}

QString codeViaShortReports(KeyboardRecord *record)
{
    std::array<uint8_t, kShortReport> request{kWirelessReportId, 0x05, 0x01};
    request[19] = checksum20(request.data());
    auto answer = reportBuffer(record->outputReportLength, kShortReport);
    int requests = 0;
    do {
        writeReport(record, request.data(), request.size());
        ++requests;
        for (int reads = 0; reads < 30; ++reads) {
            // A timed-out read leaves the buffer as it was; without this an earlier report could
            // pass for a new answer.
            std::fill(answer.begin(), answer.end(), 0);
            const int received =
                readReport(record, answer.data(), record->outputReportLength, kReadTimeoutMs);
            // Byte 1 tells the answer from other input reports, which are skipped. Thirty reads of
            // 20 ms limit the wait to about 600 ms per request.
            if (received > 0 && answer[1] == 0x05)
                break;
        }
    } while (requests < 4 && record->code.isNull());
    return codeText(answer.data() + 5);
}

// Other mode values are still stored by queryMode but leave no line in the log.
void logMode(uint8_t mode)
{
    if (mode == 1)
        writeLog(QStringLiteral("Activate Audion"));
    else if (mode == 5)
        writeLog(QStringLiteral("Activate Audion And Side"));
    else if (mode == 0)
        writeLog(QStringLiteral("Disbel Audion"));
}

// The loop does not stop at a match: all ten reads run, so the last matching answer wins and a
// silent keyboard costs about 200 ms. Without an answer audioMode ends as 0; sideMode changes only
// when the mode is 5.
void queryMode(KeyboardRecord *record)
{
    const size_t length = record->inputReportLength;
    auto buffer = reportBuffer(length, 1024);
    const uint8_t query[] = {0x09, 0x82, 0x09, 0x00, 0x01, 0x01, 0x13};
    std::memcpy(buffer.data(), query, sizeof query);
    buffer[63] = checksum64(buffer.data());
    writeReport(record, buffer.data(), length);
    record->audioMode = 0;
    for (int reads = 0; reads < 10; ++reads) {
        std::fill(buffer.begin(), buffer.end(), 0);
        buffer[0] = 0x09;
        readReport(record, buffer.data(), length, kReadTimeoutMs);
        if (buffer[1] == 0x82 && buffer[2] == 0x09) {
            const uint8_t mode = buffer[24];
            logMode(mode);
            if (mode == 5)
                record->sideMode = buffer[27];
            record->audioMode = mode;
        }
    }
}

void writeCabledFrame(KeyboardRecord *record, uint8_t *frame)
{
    // Written before the comparison below, so a changed report ID also makes the frame count as
    // new.
    const uint8_t header[] = {record->reportId, 0x08, 0x00, 0x00, 0x01, 0x00, 0x7A, 0x01};
    std::memcpy(frame, header, sizeof header);
    const size_t length = record->featureReportLength;
    if (length == 0)
        return;
    // The keys keep the last frame they were given: the same frame again
    // would cost a report and its pause for nothing, and the pause would hold
    // back the next frame that does change something (a sound's first lit
    // frame after a dark one).
    const size_t compared = std::min(length, size_t(kFrameSize));
    // Only the bytes that fit the report are compared: with a 64-byte feature report, a change
    // past byte 63 sends nothing.
    if (record->shownFrame.size() == compared &&
        std::equal(frame, frame + compared, record->shownFrame.begin()))
        return;
    int sent = 0;
    if (length == size_t(kFrameSize)) {
        sent = setFeature(record, frame, length);
    } else {
        std::vector<uint8_t> report(length, 0);
        std::memcpy(report.data(), frame, compared);
        sent = setFeature(record, report.data(), length);
    }
    // Remembered only after a successful send, so a frame that failed is sent again when it comes
    // next.
    if (sent > 0)
        record->shownFrame.assign(frame, frame + compared);
    // 20 ms, or 35 ms for a model with extraDelay 15; a failed send pauses too.
    pause(20 + record->extraDelay);
}

void writeSingleColour(KeyboardRecord *record, const uint8_t *frame)
{
    auto report = reportBuffer(record->outputReportLength, kShortReport);
    const uint8_t head[] = {kWirelessReportId, 0x88,     0x01,     0x00, 0x23,
                            frame[8],          frame[9], frame[10]};
    std::memcpy(report.data(), head, sizeof head);
    report[19] = checksum20(report.data());
    writeReport(record, report.data(), record->outputReportLength);
    pause(20);
}

// Splits the payload into chunks of 14 bytes, each sent with the chunk count and its own index. A
// payload of 30 bytes gives 3 reports carrying 14, 14 and 2 bytes, with byte 4 set to 0x1E, 0x1E
// and 0x12. An empty payload sends no report.
void writeColourGroups(KeyboardRecord *record, const uint8_t *frame, bool amdPacing)
{
    const std::vector<uint8_t> payload = colourGroupPayload(frame);
    const size_t chunks = (payload.size() + kChunkSize - 1) / kChunkSize;
    for (size_t j = 0; j < chunks; ++j) {
        const size_t offset = j * kChunkSize;
        const size_t n = std::min(kChunkSize, payload.size() - offset);
        auto report = reportBuffer(record->outputReportLength, kShortReport);
        const uint8_t head[] = {kWirelessReportId, 0x88, uint8_t(chunks), uint8_t(j),
                                uint8_t(n + 0x10)};
        std::memcpy(report.data(), head, sizeof head);
        // A full chunk takes bytes 5 to 18, which leaves byte 19 for the checksum.
        std::memcpy(report.data() + 5, payload.data() + offset, n);
        report[19] = checksum20(report.data());
        writeReport(record, report.data(), record->outputReportLength);
        pause(amdPacing ? 13 : 8);
    }
}

} // namespace

// For the request 06 82 01 00 01 00 06 followed by zeros the sum is 0x90, so the result is 0x6F.
// Byte 63 is left out of the sum, so its old value does not matter.
uint8_t checksum64(const uint8_t *report)
{
    unsigned sum = 0;
    for (size_t i = 0; i < kLongReport - 1; ++i)
        sum += report[i];
    return uint8_t(0xFF - (sum & 0xFF));
}

// Only the low 8 bits of the sum are kept: 13 05 01 followed by zeros gives 0x19.
uint8_t checksum20(const uint8_t *report)
{
    unsigned sum = 0;
    for (size_t i = 0; i < kShortReport - 1; ++i)
        sum += report[i];
    return uint8_t(sum);
}

void applyModelPacing(KeyboardRecord *record, const QString &code)
{
    if (!record)
        return;
    // An empty code does not match and gets report ID 6 without extra delay.
    const bool longPause = code.startsWith(QLatin1String("0a"), Qt::CaseInsensitive);
    record->reportId = longPause ? 9 : 6;
    record->extraDelay = longPause ? 15 : 0;
}

QString readDeviceCode(KeyboardRecord *record, const QString &FindCode, bool viaFeature)
{
    if (!record)
        return QString();
    return viaFeature ? codeViaFeature(record, FindCode) : codeViaShortReports(record);
}

// The first code byte, byte 7, doubles as the sign of an answer: reading goes on while it is zero,
// ten times at most. The mode query follows even when no code came.
QString identifyDevice(KeyboardRecord *record)
{
    if (!record)
        return QString();
    const size_t length = record->inputReportLength;
    auto buffer = reportBuffer(length, kLongReport);
    const uint8_t request[] = {record->reportId, 0x82, 0x01, 0x00, 0x01, 0x00, 0x06};
    std::memcpy(buffer.data(), request, sizeof request);
    buffer[63] = checksum64(buffer.data());
    writeReport(record, buffer.data(), length);
    pause(20);
    std::fill(buffer.begin(), buffer.end(), 0);
    for (int reads = 0; buffer[7] == 0 && reads < 10; ++reads)
        readReport(record, buffer.data(), length, kReadTimeoutMs);
    QString code;
    if (buffer[7] != 0) {
        code = codeText(buffer.data() + 7);
        setDeviceCode(record, code);
    }
    queryMode(record);
    return code;
}

// With slots 0 and 2 at FF 00 00 and slot 1 at 00 00 FF the payload is FF 00 00 02 00 02, then 00
// 00 FF 01 01. If all 129 slots differ it reaches 645 bytes, or 47 chunks, so slot and chunk
// counts both fit in one byte.
std::vector<uint8_t> colourGroupPayload(const uint8_t *frame)
{
    struct Group {
        uint8_t red, green, blue;
        std::vector<uint8_t> slots;
    };
    std::vector<Group> groups;
    for (int slot = 0; slot < kWirelessSlots; ++slot) {
        const uint8_t *rgb = frame + 8 + 3 * slot;
        if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(), [rgb](const Group &g) {
            return g.red == rgb[0] && g.green == rgb[1] && g.blue == rgb[2];
        });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{rgb[0], rgb[1], rgb[2], {}});
        group->slots.push_back(uint8_t(slot));
    }
    std::vector<uint8_t> payload;
    for (const Group &g : groups) {
        payload.insert(payload.end(), {g.red, g.green, g.blue, uint8_t(g.slots.size())});
        payload.insert(payload.end(), g.slots.begin(), g.slots.end());
    }
    return payload;
}

void writeFrameReports(KeyboardRecord *record, uint8_t *frame, bool amdPacing)
{
    if (!record || !frame)
        return;
    // The single-colour mark matters only on the wireless path. It cannot clash with a colour,
    // since the last key slot ends at byte 517.
    if (!isWireless(record))
        writeCabledFrame(record, frame);
    else if (frame[kFrameSize - 1] == 0xFF)
        writeSingleColour(record, frame);
    else
        writeColourGroups(record, frame, amdPacing);
}

// The same head as writeSingleColour with the three colour bytes left zero, which makes the
// checksum 0xBF.
void writeWirelessClearReport(KeyboardRecord *record)
{
    if (!record)
        return;
    auto report = reportBuffer(record->outputReportLength, kShortReport);
    const uint8_t head[] = {kWirelessReportId, 0x88, 0x01, 0x00, 0x23};
    std::memcpy(report.data(), head, sizeof head);
    report[19] = checksum20(report.data());
    writeReport(record, report.data(), record->outputReportLength);
}

bool isAmdProcessor()
{
    return g_amdProcessor;
}

void setAmdProcessor(bool amd)
{
    g_amdProcessor = amd;
}
