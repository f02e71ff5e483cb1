/*
 * Checks the parsers that pull a keyboard's ids out of device path strings and raw notification
 * bytes. The tests need no device: they pass literal inputs to free functions and share no state,
 * so their order does not matter. Unusable input shows up in two ways, as a zero in the plain
 * results or as an empty optional, and the cases pin down which one callers get.
 */
#include "device/DevicePath.h"

#include <gtest/gtest.h>

namespace {

// The key is the second "&"-piece of the instance part, read as hex: "7&2f5a3b1c&0&0000" gives
// 0x2F5A3B1C. The mi_00 and mi_01 paths must give the same key, and zero means no key was found.
TEST(DevicePath, InstanceKeyFromPath)
{
    const std::string guid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
    struct Case {
        std::string path;
        uint32_t key;
    } cases[] = {
        {"\\\\?\\hid#vid_1234&pid_5678&mi_01#7&2f5a3b1c&0&0000#" + guid, 0x2F5A3B1C},
        {"\\\\?\\hid#vid_1234&pid_5678&mi_00#7&2f5a3b1c&0&0000#" + guid, 0x2F5A3B1C},
        {"\\\\?\\hid##vid_1234&pid_5678##7&2F5A3B1C&0&0000#" + guid,
         0x2F5A3B1C},                                                     // empty pieces skipped
        {"\\\\?\\hid#vid_1234&pid_5678", 0},                              // no instance part
        {"\\\\?\\hid#vid_1234&pid_5678&mi_01#7#" + guid, 0},              // one "&"-piece
        {"\\\\?\\hid#vid_1234&pid_5678&mi_01#7&2f5a3b1x&0#" + guid, 0},   // not all hex
        {"\\\\?\\hid#vid_1234#7&2f5a3b1c&0#" + std::string(600, 'a'), 0}, // too long
    };
    for (const Case &c : cases)
        EXPECT_EQ(instanceKeyFromPath(c.path), c.key) << c.path;
}

TEST(DevicePath, VidPidFromPath)
{
    // Digits that cannot be read give zero for that id alone: "pid_123456" stops at 0x1234, while
    // "pid_zz" gives 0.
    struct Case {
        std::string path;
        uint16_t vid, pid;
    } cases[] = {
        {"\\\\?\\hid#vid_1a2c&pid_9001&mi_01#7&2f5a3b1c&0&0000#{guid}", 0x1A2C, 0x9001},
        {"\\\\?\\hid#VID_1A2C&pid_9001#x", 0, 0x9001},    // upper-case marker not read
        {"\\\\?\\hid#vid_12&pid_123456#x", 0x12, 0x1234}, // at most four digits
        {"\\\\?\\hid#vid_&pid_zz#x", 0, 0},
    };
    for (const Case &c : cases) {
        const VidPid ids = vidPidFromPath(c.path);
        EXPECT_EQ(ids.vid, c.vid) << c.path;
        EXPECT_EQ(ids.pid, c.pid) << c.path;
    }
}

TEST(DevicePath, VidPidFromInterfaceName)
{
    const std::string tail = "&MI_00#7&2f5a3b1c&0&0000#{884b96c3-56ef-11d1-bc8c-00a0c91405dd}";
    const auto upper = vidPidFromInterfaceName("\\\\?\\HID#VID_1234&PID_5678" + tail);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->vid, 0x1234);
    EXPECT_EQ(upper->pid, 0x5678);
    const auto lower = vidPidFromInterfaceName("\\\\?\\hid#vid_1a2c&pid_9001" + tail);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->vid, 0x1A2C);
    EXPECT_EQ(lower->pid, 0x9001);
    // Bad digits still give a result with that id zero; a missing PID marker, as below, gives no
    // result at all.
    const auto notHex = vidPidFromInterfaceName("\\\\?\\HID#VID_XYZ&PID_5678&MI_00");
    ASSERT_TRUE(notHex);
    EXPECT_EQ(notHex->vid, 0);
    EXPECT_EQ(notHex->pid, 0x5678);
    EXPECT_FALSE(vidPidFromInterfaceName("\\\\?\\HID#VID_1234"));
    EXPECT_FALSE(vidPidFromInterfaceName("\\\\?\\HIDVID1234&PID5678"));
}

// A notification's name arrives as 8-bit text or, for a Unicode window, as
// UTF-16; only the bytes the structure holds are read.
TEST(DevicePath, DeviceInterfaceName)
{
    const std::string narrow = "\\\\?\\HID#VID_1A2C&PID_9001";
    std::string wide;
    // Braces make a two-character string, low byte first as in little-endian UTF-16; parentheses
    // would select the repeat-count constructor.
    for (char c : narrow)
        wide += std::string{c, '\0'};
    struct Case {
        std::string bytes;
        std::string name;
    } cases[] = {
        {narrow + '\0' + "junk", narrow},
        {wide + std::string(2, '\0') + "j", narrow},
        {std::string("A\0\xe9\0B\0\0\0", 8), "A?B"}, // beyond ASCII
        {narrow, narrow},                            // no terminator: size bounds it
        {wide, narrow},
        {std::string("\0\0", 2), ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceInterfaceName(c.bytes.data(), c.bytes.size()), c.name) << c.name;
    // Five bytes hold two whole UTF-16 units and the first byte of "?", which must be dropped.
    EXPECT_EQ(deviceInterfaceName(wide.data(), 5), "\\\\"); // half a character left out
}

TEST(DevicePath, VidPidFromHidId)
{
    const auto ids = vidPidFromHidId("0003:00001A2C:00009001");
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->vid, 0x1A2C);
    EXPECT_EQ(ids->pid, 0x9001);
    EXPECT_FALSE(vidPidFromHidId(""));
    EXPECT_FALSE(vidPidFromHidId("0003:00001A2C"));
    // 0x11A2C does not fit in 16 bits, so it is refused instead of being cut to 0x1A2C.
    EXPECT_FALSE(vidPidFromHidId("0003:00011A2C:00009001"));
    EXPECT_FALSE(vidPidFromHidId("0003:1A2G:9001"));
}

} // namespace
