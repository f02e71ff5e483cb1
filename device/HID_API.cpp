// Placeholder until the keyboard layer lands: no keyboard can be selected.
#include "device/HID_API.h"

#include "device/LightingReports.h"

#include <QMutex>

hid_device::~hid_device() = default;

// A connection value other than 0 settles the kind by itself, and only 0 falls back to the output
// report length. With connection 1 and length 20 the answer is false; with connection 0 and length
// 20 it is true.
bool isWireless(const hid_device *record)
{
    if (!record)
        return false;
    return record->connection == 0 ? record->outputReportLength == 20 : record->connection == 2;
}

static HID_API *g_instance = nullptr;
static QMutex g_currentLock;
static HidDevicePtr g_current;

HID_API::HID_API(QObject *parent) : QObject(parent) { g_instance = this; }
HID_API::~HID_API() = default;
HID_API *HID_API::GETUSBINSTANCE() { return g_instance; }
bool HID_API::initializationHids(const QString &, quint16, quint16, bool) { return false; }
HidDevicePtr HID_API::findOpenDevice(const QString &) { return nullptr; }
HidDevicePtr HID_API::openDevice(const QString &, quint16, quint16, quint8, bool)
{
    return nullptr;
}
void HID_API::rememberDevice(const HidDevicePtr &) {}
void HID_API::clearCurrentDevice() { setCurrentDevice(nullptr); }
void HID_API::onDeviceChange(bool, quint16, quint16) {}
HidDevicePtr HID_API::currentDevice() const
{
    // The return value is built before the locker is destroyed, so the copy is made entirely under
    // the lock that setCurrentDevice takes, and a reader on another thread cannot meet a
    // half-replaced pointer.
    QMutexLocker locker(&g_currentLock);
    return g_current;
}
void HID_API::setCurrentDevice(HidDevicePtr record)
{
    QMutexLocker locker(&g_currentLock);
    g_current = std::move(record);
}

QString readDeviceCode(hid_device *, const QString &, bool) { return QString(); }
QString identifyDevice(hid_device *) { return QString(); }
void writeFrameReports(hid_device *, uint8_t *, bool) {}
void writeWirelessClearReport(hid_device *) {}
