#pragma once

// What udev tells about a hidraw node, shared by the Linux backend and its
// hot-plug monitor.

#include "device/HidBackend.h"

#include <optional>

struct udev_device;

// The node's path, vendor and product (from the HID parent), release number
// and instance key (from the physical USB device, so every interface of one
// keyboard shares it); nothing when the node has no HID parent.
std::optional<HidInterfaceInfo> hidrawInterfaceInfo(udev_device *hidraw);
