#pragma once

// The OS side of HID access, one implementation per platform
// (hid_linux.cpp, hid_windows.cpp) plus the simulated keyboards (hid_sim.cpp).
//
// Contract: byte 0 of every report buffer is the report ID (0 when the device
// uses none), in both directions: a read of an interface without numbered
// reports yields a leading 0 byte. Results are byte counts, -1 on an OS
// failure (lastError() then tells why), 0 on a read time-out. A read that
// timed out loses nothing: a report arriving later goes to the next read. A connection is used by
// one thread at a time (the main thread while a keyboard is chosen, the draw thread while frames go
// out).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HidInterfaceInfo {
    std::string path; // opens the interface with HidBackend::open
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t releaseNumber = 0;
    uint32_t instanceKey = 0; // shared by all interfaces of one physical device
    bool accessDenied = false; // the user may not open it (no udev rule on Linux)
    std::string name;          // product name known without opening; may be empty
};

struct HidReportLengths {
    uint16_t input = 0; // largest report of each kind plus the report ID byte
    uint16_t output = 0;
    uint16_t feature = 0;
};

class HidConnection
{
public:
    virtual ~HidConnection() = default;
    virtual HidReportLengths reportLengths() = 0;
    virtual std::string productName() = 0; // UTF-8, empty when unreadable
    virtual int write(const uint8_t *data, size_t length) = 0;
    // Waits up to timeoutMs (-1: forever) for one input report.
    virtual int read(uint8_t *data, size_t length, int timeoutMs) = 0;
    virtual int setFeature(const uint8_t *data, size_t length) = 0;
    virtual int getFeature(uint8_t *data, size_t length) = 0;
    virtual std::string lastError() = 0;
    // True once the interface behind the connection has been removed, even
    // if an interface of the same name has come back since (a re-enumerated
    // one needs a new connection). False where the platform cannot tell. May
    // be called from any thread while another one uses the connection.
    virtual bool gone() { return false; }
};

class HidBackend
{
public:
    virtual ~HidBackend() = default;
    // Present interfaces matching vid and pid (0 = any), in system order.
    virtual std::vector<HidInterfaceInfo> enumerate(uint16_t vid, uint16_t pid) = 0;
    // The lighter scan behind presence checks after a removal; the same list
    // unless a platform has a cheaper way to tell which interfaces are there.
    virtual std::vector<HidInterfaceInfo> listPresent(uint16_t vid, uint16_t pid)
    {
        return enumerate(vid, pid);
    }
    // Null when the interface cannot be opened or its report lengths are unknown.
    virtual std::unique_ptr<HidConnection> open(const std::string &path) = 0;
};

// The platform backend (hid_linux.cpp / hid_windows.cpp).
std::unique_ptr<HidBackend> createPlatformHidBackend();
