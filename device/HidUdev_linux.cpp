/*
 * Describes a hidraw node by climbing its udev parents: the HID parent supplies vendor, product
 * and name, the USB device above it the release number and the instance key. The key is a hash of
 * that device's sysfs path, so sibling interfaces get the same number without any table being
 * kept.
 */
#include "device/HidUdev_linux.h"

#include "device/DevicePath.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <libudev.h>

namespace {

// FNV-1a: a stable number for a sysfs path; never 0, which means "no key".
uint32_t keyFromSysPath(const char *path)
{
    uint32_t hash = 2166136261u;
    // A null path is hashed like an empty one.
    for (const char *c = path; c && *c; ++c) {
        hash ^= uint8_t(*c);
        hash *= 16777619u;
    }
    return hash ? hash : 1;
}

} // namespace

std::optional<HidInterfaceInfo> hidrawInterfaceInfo(udev_device *hidraw)
{
    const char *node = udev_device_get_devnode(hidraw);
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (!node || !hid)
        return std::nullopt;
    const char *hidId = udev_device_get_property_value(hid, "HID_ID");
    const auto ids = vidPidFromHidId(hidId ? hidId : "");
    if (!ids)
        return std::nullopt;
    HidInterfaceInfo info;
    info.path = node;
    info.vid = ids->vid;
    info.pid = ids->pid;
    if (const char *name = udev_device_get_property_value(hid, "HID_NAME"))
        info.name = name;
    // errno is read only after access has failed, so a node that has just vanished does not count
    // as denied.
    info.accessDenied = ::access(node, R_OK | W_OK) != 0 && errno == EACCES;
    // The parents belong to their child: nothing here is released.
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device");
    if (usb) {
        if (const char *release = udev_device_get_sysattr_value(usb, "bcdDevice"))
            info.releaseNumber = uint16_t(std::strtoul(release, nullptr, 16));
        info.instanceKey = keyFromSysPath(udev_device_get_syspath(usb));
    } else {
        // Without a USB device above, the key comes from the HID device's parent, or from the HID
        // device itself when it has none.
        udev_device *physical = udev_device_get_parent(hid);
        info.instanceKey = keyFromSysPath(udev_device_get_syspath(physical ? physical : hid));
    }
    return info;
}
