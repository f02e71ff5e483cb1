#pragma once

// Report lengths of a HID interface computed from its report descriptor, the
// way the Windows HID capabilities give them: for each kind of report the
// largest report (all its fields, rounded up to whole bytes) plus one byte for
// the report ID, which is counted even when the interface numbers no reports.
// A kind without reports has length 0. The descriptor comes from the device,
// so the parser never reads past its end and caps every length at 65535.

#include "device/HidBackend.h"

#include <cstddef>
#include <cstdint>

struct ReportDescriptorInfo {
    HidReportLengths lengths;
    bool numberedReports = false; // at least one Report ID item
};

ReportDescriptorInfo parseReportDescriptor(const uint8_t *data, size_t size);
