// Device paths, interface names and udev HID_ID properties.
#include "device/DevicePath.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    instanceKeyFromPath(text);
    vidPidFromPath(text);
    vidPidFromInterfaceName(text);
    vidPidFromHidId(text);
    return 0;
}
