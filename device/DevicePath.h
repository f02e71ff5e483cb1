#pragma once

// What the platform backends read out of device paths, interface names and
// udev properties. Plain text handling, kept apart from the OS calls so it is
// built and tested on every platform.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct VidPid {
    uint16_t vid = 0;
    uint16_t pid = 0;
};

// The number all interfaces of one physical device share: the second
// "&"-piece of the third "#"-piece of the path, read as hexadecimal, e.g.
// 0x2F5A3B1C for "\\?\hid#vid_1234&pid_5678&mi_01#7&2f5a3b1c&0&0000#{...}".
// 0 when the path has no such part or it is not a whole hexadecimal number.
uint32_t instanceKeyFromPath(const std::string &path);

// Up to four hexadecimal digits after "vid_" and "pid_" (lower-case markers
// only); each stays 0 when its marker is missing.
VidPid vidPidFromPath(const std::string &path);

// Vendor and product of a device-change notification's interface name: the
// piece after "_" in the first and in the second "&"-part, read as
// hexadecimal (0 when not a number), e.g. "\\?\HID#VID_1234&PID_5678&..."
// gives 0x1234 and 0x5678. Nothing for a name that lacks those parts.
std::optional<VidPid> vidPidFromInterfaceName(const std::string &name);

// The interface name carried by a device-change notification, as 8-bit text.
// The system hands a window of a Unicode class the name in UTF-16 (little
// endian), recognised by a zero second byte; characters beyond ASCII become
// "?". Reads at most size bytes and stops at the terminating zero.
std::string deviceInterfaceName(const char *bytes, size_t size);

// Vendor and product of a udev HID_ID property "bus:vendor:product", each
// field hexadecimal (e.g. "0003:00001A2C:00009001"); nothing when malformed.
std::optional<VidPid> vidPidFromHidId(const std::string &hidId);
