#pragma once

// One open HID interface of a keyboard, and the device layer that moves
// reports through it.
//
// Records are held by std::shared_ptr: KeyboardAccess, the session, the draw thread
// and the effects may all hold the same record, and a record is closed only
// when its last holder lets go, so no check ever reads a released record and a
// frame still being written keeps its record. Byte 0 of every report moved
// through a record is the report ID.

#include "device/HidBackend.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class HidConnection;

struct KeyboardRecord {
    static constexpr uint32_t kValidMark = 0x12345678;

    std::unique_ptr<HidConnection> handle; // OS side of the interface
    uint16_t outputReportLength = 0;       // report ID byte included
    uint32_t inputReportLength = 0;
    uint16_t featureReportLength = 0;
    QString lastError;               // first line of the last OS error; never shown
    bool readPending = false;        // a read timed out and is still outstanding
    std::vector<uint8_t> readBuffer; // inputReportLength bytes
    uint8_t reportId = 0;            // 6 or 9 on cabled keyboards
    uint16_t releaseNumber = 0;
    uint8_t connection = 0;   // 0 unknown, 1 cable, 2 wireless receiver
    uint32_t instanceKey = 0; // shared by all interfaces of one keyboard
    uint8_t audioMode = 0;
    uint8_t sideMode = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    QByteArray productName;          // UTF-8; null when it could not be read
    QByteArray code;                 // 12 hex digits once known, null until then
    int8_t extraDelay = 0;           // extra ms after each cabled frame
    // The cabled frame report the keys show now; empty when unknown (before
    // the first, after a failed write or after any other report).
    std::vector<uint8_t> shownFrame;
    uint32_t validMark = kValidMark; // cleared when the record is closed

    ~KeyboardRecord();
};

using KeyboardRecordPtr = std::shared_ptr<KeyboardRecord>;

// True when the record is driven as a wireless-receiver interface: with
// connection 0 exactly when its output reports are 20 bytes long, otherwise
// exactly when connection is 2.
bool isWireless(const KeyboardRecord *record);

// Opens one interface into a new record (report lengths, product name, vendor,
// product, release number and instance key filled in); null when it does not
// open.
KeyboardRecordPtr openPath(HidBackend &backend, const HidInterfaceInfo &info);

// Every operation below first checks validMark. Results: byte counts; -1 on an
// OS failure (the OS text goes to lastError); -2 for a record that is not
// valid, except readReport, which gives -1 then too.

// Data shorter than outputReportLength goes out zero-padded to that length.
int writeReport(KeyboardRecord *record, const uint8_t *data, size_t length);

// Waits up to timeoutMs (-1: without limit) for one input report. 0 on a
// time-out, with the read left pending for the next call and the buffer
// untouched. A leading 0 byte (no report ID) is dropped; at most length bytes
// are copied, but the count of bytes received is returned.
int readReport(KeyboardRecord *record, uint8_t *buffer, size_t length, int timeoutMs);

// setFeature gives length on success; getFeature the count the OS returned.
int setFeature(KeyboardRecord *record, const uint8_t *data, size_t length);
int getFeature(KeyboardRecord *record, uint8_t *buffer, size_t length);

// True when the interface behind the record has been removed (as far as the
// platform can tell) or the record is not valid: nothing written to it can
// reach a keyboard any more, even when the interface is back.
bool interfaceGone(const KeyboardRecord *record);

// Stores a private 8-bit copy of the code, replacing an earlier one.
void setDeviceCode(KeyboardRecord *record, const QString &code);
