#pragma once

// The keyboard-access object: chooses the keyboard the page asked for, keeps
// the current one and the ones used before, and reports when the current
// keyboard goes away (keyboardRemoved) or comes back (keyboardArrived). Everything here
// runs on the main thread except currentDevice(), which the draw thread reads.
//
// Records are shared (KeyboardRecordPtr): dropping one from a list here closes it
// only once nobody else holds it, so the current keyboard and a frame still
// being written are never closed underneath their users, and the records of
// unplugged keyboards are let go as soon as their last user is done.

#include "device/KeyboardRecord.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class HidBackend;

// A keyboard interface that is plugged in, as the page lists it.
struct PresentKeyboard {
    quint16 vid = 0;
    quint16 pid = 0;
    QString name;      // product string, empty when unreadable
    bool cable = true; // 520-byte feature report; false: 20-byte receiver reports
    QString code;      // device code when a record the program holds knows it
    bool current = false;
    bool accessDenied = false; // listed without opening: the user may not open it
};
class HotplugMonitor;

class KeyboardAccess : public QObject
{
    Q_OBJECT
public:
    using ReplyFunction = std::function<void(int code, const QString &message)>;

    // Simulated keyboards when KYREX_SIM_KEYBOARDS is set (hot-plug through
    // KYREX_SIM_CONTROL), otherwise the platform's HID access and monitor.
    explicit KeyboardAccess(QObject *parent = nullptr);
    // The given backend; the monitor (may be null) reports to onDeviceChange.
    KeyboardAccess(std::shared_ptr<HidBackend> backend, std::unique_ptr<HotplugMonitor> monitor,
            QObject *parent = nullptr);
    ~KeyboardAccess() override;

    static KeyboardAccess *instance();

    // Opens the interfaces matching vid and pid (0 = any) of the connection
    // kind, reads each keyboard's code and makes the one whose code equals
    // wanted exactly the current keyboard. On failure the page gets the reply
    // (9, "") and false is returned.
    bool openKeyboard(const QString &wanted, quint16 vid, quint16 pid, bool cable);
    // A keyboard used before whose code equals code exactly; the other ones
    // used before are let go.
    KeyboardRecordPtr findOpenDevice(const QString &code);
    // Opens the first interface that identifies as code (any letter case);
    // wireless interfaces are taken on their 20-byte report lengths alone.
    // reportId goes with the identification; a cabled record found then gets
    // the report ID and pacing of its model (applyModelPacing).
    KeyboardRecordPtr openDevice(const QString &code, quint16 vid, quint16 pid, quint8 reportId,
                            bool isCable);
    // Keeps the record among the keyboards used before (one per instance key).
    void rememberDevice(const KeyboardRecordPtr &record);
    // Makes the keyboard the session switched to (from findOpenDevice or
    // openDevice) the current one; unplugging it and plugging it in again are
    // then followed as for the keyboard openKeyboard chose.
    void switchToDevice(KeyboardRecordPtr record, const QString &findCode, bool isCable);
    // Forgets the current keyboard and the stored vendor and product.
    void clearCurrentDevice();
    // An interface with this vendor and product came (arrived) or went. The
    // current keyboard is let go of (keyboardRemoved) when its physical device is
    // gone or the interface its record drives is; it is opened again
    // (keyboardArrived) when an interface of it arrives while there is none, or
    // while its record's interface is gone.
    void onDeviceChange(bool arrived, quint16 vid, quint16 pid);

    // Safe to call from any thread; the record stays alive while held.
    KeyboardRecordPtr currentDevice() const;
    void setCurrentDevice(KeyboardRecordPtr record);

    // The keyboards plugged in, one entry per physical device and connection
    // kind, judged from report lengths alone: no report is sent to any device.
    // Sorted by vendor, product, cable before wireless, then system order.
    // Interfaces the user may not open are listed too, once per device, with
    // accessDenied set and the connection kind unknown (cable stays true).
    std::vector<PresentKeyboard> listKeyboards();
    // Reads the device code of every listed keyboard whose code the program
    // does not know yet, with the code exchange used when a keyboard is
    // chosen (nothing is lit). Each plugged keyboard is asked once; the answer
    // is kept until it is unplugged, and listKeyboards() reports it.
    void identifyKeyboards();

    // Where the (9, "") reply of a failed openKeyboard goes; nowhere
    // until the session (the WebSocket server) connects its reply.
    void setReplyFunction(ReplyFunction reply);

signals:
    void keyboardArrived();
    void keyboardRemoved();

private:
    QString knownCode(uint32_t instanceKey, bool wireless) const;
    std::set<uint32_t> presentInstanceKeys(quint16 vid, quint16 pid);
    std::vector<KeyboardRecordPtr> openCandidates(quint16 vid, quint16 pid, bool isCable);
    // True (and logged once per node) for an interface the user may not open.
    bool deniedAccess(const HidInterfaceInfo &info);
    void failSelection();
    void onArrival(quint16 vid, quint16 pid);
    void onRemoval(quint16 vid, quint16 pid);

    std::shared_ptr<HidBackend> m_backend;
    std::unique_ptr<HotplugMonitor> m_monitor;
    ReplyFunction m_reply;

    QString m_findCode;
    std::map<uint32_t, KeyboardRecordPtr> m_openSet;
    mutable QMutex m_currentLock;
    KeyboardRecordPtr m_current;
    quint16 m_vid = 0;
    quint16 m_pid = 0;
    bool m_isCable = true;
    std::map<uint32_t, KeyboardRecordPtr> m_cache;
    std::set<std::string> m_deniedLogged;
    // Codes read by identifyKeyboards(), by instance key and connection kind
    // (true: wireless); an empty text when the keyboard did not answer.
    std::map<std::pair<uint32_t, bool>, QString> m_identified;
};
