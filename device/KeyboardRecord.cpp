/*
 * Wraps one opened HID interface in a shared record and carries all report traffic through it.
 * openPath builds the record and hands it the connection, which stays open until the last holder
 * drops the record. The read, write and feature functions first check the record, then call the
 * connection, and on failure leave the first line of its message in lastError. Writing and setting
 * a feature also discard shownFrame.
 */
#include "device/KeyboardRecord.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace {

bool isValid(const KeyboardRecord *record)
{
    return record && record->validMark == KeyboardRecord::kValidMark && record->handle;
}

// Only the first line of an OS message is worth keeping.
void recordError(KeyboardRecord *record)
{
    QString text = QString::fromStdString(record->handle->lastError());
    const int end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    record->lastError = end < 0 ? text : text.left(end);
}

} // namespace

KeyboardRecord::~KeyboardRecord()
{
    validMark = 0;
    handle.reset();
}

// openCandidates sets 1 for cable or 2 for wireless; a record still at 0 is judged by its output
// length.
bool isWireless(const KeyboardRecord *record)
{
    if (!record)
        return false;
    return record->connection == 0 ? record->outputReportLength == 20 : record->connection == 2;
}

KeyboardRecordPtr openPath(HidBackend &backend, const HidInterfaceInfo &info)
{
    auto connection = backend.open(info.path);
    if (!connection)
        return nullptr;
    auto record = std::make_shared<KeyboardRecord>();
    const HidReportLengths lengths = connection->reportLengths();
    record->inputReportLength = lengths.input;
    record->outputReportLength = lengths.output;
    record->featureReportLength = lengths.feature;
    record->readBuffer.assign(lengths.input, 0);
    record->releaseNumber = info.releaseNumber;
    record->instanceKey = info.instanceKey;
    record->vid = info.vid;
    record->pid = info.pid;
    const std::string name = connection->productName();
    if (!name.empty())
        record->productName = QByteArray::fromStdString(name);
    // The move comes last because the lengths and the product name are still read through the
    // local pointer above.
    record->handle = std::move(connection);
    return record;
}

// Returns -2 for an unusable record, -1 when the write fails, otherwise the count written, padding
// included.
int writeReport(KeyboardRecord *record, const uint8_t *data, size_t length)
{
    if (!isValid(record))
        return -2;
    // Cleared before the write, so a failed write also leaves no remembered frame.
    record->shownFrame.clear();
    std::vector<uint8_t> padded;
    // Short data is filled with zeros to the full output length: 9 bytes for a 65-byte report gain
    // 56. The padded vector must live until the write is done, since data then points into it.
    if (length < record->outputReportLength) {
        padded.assign(record->outputReportLength, 0);
        std::copy(data, data + length, padded.begin());
        data = padded.data();
        length = padded.size();
    }
    const int written = record->handle->write(data, length);
    if (written < 0) {
        recordError(record);
        return -1;
    }
    return written;
}

int readReport(KeyboardRecord *record, uint8_t *buffer, size_t length, int timeoutMs)
{
    if (!isValid(record))
        return -1;
    if (record->readBuffer.empty())
        record->readBuffer.assign(std::max<size_t>(record->inputReportLength, 1), 0);
    // After a time-out readPending stays true, so the next call carries on with the same buffer
    // without zeroing it.
    if (!record->readPending) {
        record->readPending = true;
        std::fill(record->readBuffer.begin(), record->readBuffer.end(), 0);
    }
    const int received =
        record->handle->read(record->readBuffer.data(), record->readBuffer.size(), timeoutMs);
    if (received == 0)
        return 0;
    record->readPending = false;
    if (received < 0) {
        recordError(record);
        return -1;
    }
    const uint8_t *start = record->readBuffer.data();
    size_t count = std::min<size_t>(size_t(received), record->readBuffer.size());
    // A leading 0 is the ID of an unnumbered report and is dropped: 65 bytes received give 64. A
    // nonzero ID stays in the buffer. The returned count can exceed length, in which case only
    // length bytes were copied.
    if (start[0] == 0) {
        ++start;
        --count;
    }
    std::memcpy(buffer, start, std::min(count, length));
    return int(count);
}

int setFeature(KeyboardRecord *record, const uint8_t *data, size_t length)
{
    if (!isValid(record))
        return -2;
    record->shownFrame.clear();
    if (record->handle->setFeature(data, length) < 0) {
        recordError(record);
        return -1;
    }
    return int(length);
}

int getFeature(KeyboardRecord *record, uint8_t *buffer, size_t length)
{
    if (!isValid(record))
        return -2;
    const int received = record->handle->getFeature(buffer, length);
    if (received < 0) {
        recordError(record);
        return -1;
    }
    return received;
}

// A null or unusable record counts as gone, so onArrival opens the keyboard again instead of
// keeping it.
bool interfaceGone(const KeyboardRecord *record)
{
    return !isValid(record) || record->handle->gone();
}

void setDeviceCode(KeyboardRecord *record, const QString &code)
{
    if (record)
        record->code = code.toLatin1();
}
