#pragma once

// The bytes exchanged with a keyboard: device-code exchanges, the mode query
// and the reports that carry a 520-byte lighting frame. Every pause is a
// blocking sleep of the calling thread. Results of the device layer are not
// checked here: a keyboard that does not answer gives a code the caller's
// comparison rejects, and a frame to an unplugged keyboard simply goes nowhere.
//
// Frame layout: bytes 0-7 header (cabled reports only), key slot i holds red,
// green, blue at 8 + 3i .. 10 + 3i (170 slots), byte 519 = 0xFF marks a frame
// in which every key has the colour of slot 0.

#include "device/KeyboardRecord.h"

#include <QString>
#include <cstdint>
#include <vector>

constexpr int kFrameSize = 520;

// Byte 63 of a 64-byte report: the complement of the sum of bytes 0-62.
uint8_t checksum64(const uint8_t *report);
// Byte 19 of a 20-byte report: the sum of bytes 0-18.
uint8_t checksum20(const uint8_t *report);

// The frame report ID and pacing of the model the code names: codes starting
// "0a" (any letter case) take report ID 9 and 15 ms more per frame, all others
// report ID 6 and no extra pause. Every open of a cabled keyboard sets them,
// so a keyboard re-opened after a replug or a switch is driven like the first.
void applyModelPacing(KeyboardRecord *record, const QString &code);

// The keyboard's code as 12 lower-case hex digits. viaFeature: the 520-byte
// feature exchange (sets reportId 9 and extraDelay 15 for a FindCode starting
// "0a"/"0A", else reportId 6 and extraDelay 0; empty text when the feature
// report is not 520 bytes); otherwise the 20-byte receiver exchange. A keyboard
// that does not answer reads as "000000000000".
QString readDeviceCode(KeyboardRecord *record, const QString &FindCode, bool viaFeature);

// The 64-byte identification (sets the record's code when answered) followed
// by the mode query (sets audioMode and sideMode). Returns the code, empty when
// the keyboard did not answer.
QString identifyDevice(KeyboardRecord *record);

// Device side of sending a frame: cabled keyboards get the header written into
// frame[0..7] in place and one feature report, then a pause of 20 ms plus
// extraDelay; wireless ones the single-colour report (then 20 ms) or the
// colour-group reports (8 ms after each, 13 ms with amdPacing). A cabled
// record whose feature report is not 520 bytes gets a report of its own
// length: the frame cut short, or zero-padded past byte 519; none without a
// feature report.
void writeFrameReports(KeyboardRecord *record, uint8_t *frame, bool amdPacing);

// The colour-group payload of a wireless frame (slots 0-128; black slots left
// out): for each colour in order of first appearance, red, green, blue, the
// number of slots, then the slot indices.
std::vector<uint8_t> colourGroupPayload(const uint8_t *frame);

// True on AMD processors, where some wireless receivers need the slower
// pacing; set by the capture object when it is built with a working audio
// device, read by every effect as it is constructed.
bool isAmdProcessor();
void setAmdProcessor(bool amd);

// The darkening report of a 20-byte (wireless-receiver) interface; no pause.
void writeWirelessClearReport(KeyboardRecord *record);
