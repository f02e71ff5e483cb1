#pragma once

// One open HID interface of a keyboard.
//
// Records are held by std::shared_ptr: HID_API, the session, the draw thread
// and the effects may all hold the same record, and a record is closed only
// when its last holder lets go, so no check ever reads a released record.
// Byte 0 of every report moved through a record is the report ID; results are
// byte counts, 0 on a read time-out, -1 on an OS failure, -2 for a record that
// is no longer valid (validMark cleared).

#include "device/HidBackend.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class HidConnection;

struct hid_device {
    static constexpr uint32_t kValidMark = 0x12345678;

    std::unique_ptr<HidConnection> handle; // OS side of the interface
    uint16_t outputReportLength = 0;       // report ID byte included
    uint32_t inputReportLength = 0;
    uint16_t featureReportLength = 0;
    QString lastError;                     // first line of the last OS error
    bool readPending = false;
    std::vector<uint8_t> readBuffer;       // inputReportLength bytes
    uint8_t reportId = 0;                  // 6 or 9 on cabled keyboards
    uint16_t releaseNumber = 0;
    uint8_t connection = 0;                // 0 unknown, 1 cable, 2 wireless receiver
    uint32_t instanceKey = 0;              // shared by all interfaces of one keyboard
    uint8_t audioMode = 0;
    uint8_t sideMode = 0;
    uint16_t vid = 0;
    uint16_t pid = 0;
    QByteArray productName;                // null when it could not be read
    QByteArray code;                       // 12 hex digits once known, null until then
    int8_t extraDelay = 0;                 // extra ms after each cabled frame
    uint32_t validMark = kValidMark;

    ~hid_device();
};

using HidDevicePtr = std::shared_ptr<hid_device>;

// True when the record is driven as a wireless-receiver interface.
bool isWireless(const hid_device *record);
