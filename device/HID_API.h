#pragma once

// The keyboard-access object: chooses the keyboard the page asked for, keeps
// the current one and the ones used before, and reports when the current
// keyboard goes away (Out_device) or comes back (in_device). Everything here
// runs on the main thread except currentDevice(), which the draw thread reads.

#include "device/hid_device.h"

#include <QObject>
#include <QString>

class HID_API : public QObject
{
    Q_OBJECT
public:
    explicit HID_API(QObject *parent = nullptr);
    ~HID_API() override;

    static HID_API *GETUSBINSTANCE();

    bool initializationHids(const QString &FindCode, quint16 FIndVid, quint16 FIndPid,
                            bool IsCable);
    HidDevicePtr findOpenDevice(const QString &code);
    HidDevicePtr openDevice(const QString &code, quint16 vid, quint16 pid, quint8 reportId,
                            bool isCable);
    void rememberDevice(const HidDevicePtr &record);
    void clearCurrentDevice();
    void onDeviceChange(bool arrived, quint16 vid, quint16 pid);

    // Safe to call from any thread; the record stays alive while held.
    HidDevicePtr currentDevice() const;
    void setCurrentDevice(HidDevicePtr record);

signals:
    void in_device();
    void Out_device();
};
