#pragma once

// Tells KeyboardAccess when a keyboard interface appears or disappears. Each
// implementation lives on the main thread and emits deviceChanged there, once
// per interface that came or went: the udev monitor on Linux, the hidden
// notification window on Windows, the control file of the simulated keyboards.

#include <QObject>
#include <memory>

class HotplugMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void deviceChanged(bool arrived, quint16 vid, quint16 pid);
};

// The platform monitor (HotplugMonitor_linux.cpp / HotplugMonitor_windows.cpp).
// When the system refuses to watch, it says so on the debug output and the
// monitor stays silent: the program runs without hot-plug handling.
std::unique_ptr<HotplugMonitor> createPlatformHotplugMonitor();
