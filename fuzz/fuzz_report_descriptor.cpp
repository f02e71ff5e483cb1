// A HID report descriptor as a device hands it over.
#include "device/ReportDescriptor.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parseReportDescriptor(data, size);
    return 0;
}
