#pragma once

// The bytes exchanged with a keyboard: device-code exchanges, the mode query
// and the reports that carry a 520-byte lighting frame. Every pause is a
// blocking sleep of the calling thread.
//
// Frame layout: bytes 0-7 header (cabled reports only), key slot i holds red,
// green, blue at 8 + 3i .. 10 + 3i (170 slots), byte 519 = 0xFF marks a frame
// in which every key has the colour of slot 0.

#include "device/hid_device.h"

#include <QString>
#include <cstdint>

constexpr int kFrameSize = 520;

QString readDeviceCode(hid_device *record, const QString &FindCode, bool viaFeature);
QString identifyDevice(hid_device *record);

// Device side of sending a frame: cabled keyboards get the header written into
// frame[0..7] in place and one feature report, wireless ones the single-colour
// report or the colour-group reports (paced by amdPacing).
void writeFrameReports(hid_device *record, uint8_t *frame, bool amdPacing);

// The darkening report of a 20-byte (wireless-receiver) interface.
void writeWirelessClearReport(hid_device *record);
