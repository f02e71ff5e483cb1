// Keyboard interfaces coming and going, from the udev monitor: one event per
// hidraw node once udev has set it up (so it can be opened at once). A node
// that went away can no longer tell its vendor and product, so they are
// remembered from the scan at start and from every arrival.
#include "device/HidUdev_linux.h"
#include "device/HotplugMonitor.h"

#include <QDebug>
#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>
#include <map>
#include <string>

namespace {

// Ties the udev socket to the Qt event loop: the notifier reports that data is waiting,
// receiveEvents drains the socket and handle turns each event into deviceChanged. The table
// m_known links the two directions, since an arrival writes the entry that the matching removal
// later reads and erases.
class UdevHotplugMonitor : public HotplugMonitor
{
public:
    UdevHotplugMonitor()
    {
        m_udev = udev_new();
        if (m_udev)
            m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            qDebug() << "Failed to register device notification";
            return;
        }
        // Receiving is already enabled, so a node that appears during the scan waits in the socket
        // instead of being missed. If the scan saw it as well, handle just overwrites its entry.
        rememberPresent();
        m_notifier =
            new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UdevHotplugMonitor::receiveEvents);
    }

    ~UdevHotplugMonitor() override
    {
        // The notifier watches the monitor's descriptor, so it has to go before the monitor closes
        // it. After a failed start it is null, which delete accepts.
        delete m_notifier;
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

private:
    struct Ids {
        quint16 vid;
        quint16 pid;
    };

    void rememberPresent()
    {
        udev_enumerate *scan = udev_enumerate_new(m_udev);
        udev_enumerate_add_match_subsystem(scan, "hidraw");
        udev_enumerate_scan_devices(scan);
        udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan))
        {
            const char *syspath = udev_list_entry_get_name(entry);
            if (udev_device *node = udev_device_new_from_syspath(m_udev, syspath)) {
                // A node that yields no vendor and product is not remembered, so its removal is
                // passed over later.
                if (const auto info = hidrawInterfaceInfo(node))
                    m_known[syspath] = {info->vid, info->pid};
                udev_device_unref(node);
            }
        }
        udev_enumerate_unref(scan);
    }

    void receiveEvents()
    {
        // One activation may stand for several queued events, so the loop runs until udev has none
        // left. Each event is owned here and released after handling.
        while (udev_device *event = udev_monitor_receive_device(m_monitor)) {
            handle(event);
            udev_device_unref(event);
        }
    }

    void handle(udev_device *event)
    {
        const char *action = udev_device_get_action(event);
        const char *syspath = udev_device_get_syspath(event);
        if (!action || !syspath)
            return;
        // Actions other than "add" and "remove" are ignored.
        if (std::strcmp(action, "add") == 0) {
            const auto info = hidrawInterfaceInfo(event);
            if (!info)
                return;
            m_known[syspath] = {info->vid, info->pid};
            emit deviceChanged(true, info->vid, info->pid);
        } else if (std::strcmp(action, "remove") == 0) {
            const auto known = m_known.find(syspath);
            if (known == m_known.end())
                return;
            // Copied first, because erase invalidates the iterator.
            const Ids ids = known->second;
            m_known.erase(known);
            emit deviceChanged(false, ids.vid, ids.pid);
        }
    }

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    // Keyed by sysfs path, which a removal event still carries.
    std::map<std::string, Ids> m_known;
};

} // namespace

std::unique_ptr<HotplugMonitor> createPlatformHotplugMonitor()
{
    return std::make_unique<UdevHotplugMonitor>();
}
