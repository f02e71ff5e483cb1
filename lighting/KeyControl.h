#pragma once

// Who drives the keys: the music effect the session runs, or an outside
// client (an RGB SDK client) that set its own colours ("Direct"), one colour
// ("Static") or dark keys ("Off").
//
// While a client drives, the draw thread paints no music frame (it asks
// clientDrives()) and this object's own sender thread writes the client's
// frame to the keyboard instead. Client updates are coalesced: the sender
// takes the newest frame each time the keyboard has taken the last one, so a
// fast client never builds a backlog. The frame goes out through the same
// path as the effects' frames (brightness, the page's live view).
//
// Control goes back to the music (release) when a page or the tray chooses
// an effect, when a client chooses a music mode, or when the client that set
// Direct leaves; the keys are darkened once then and the running effect paints
// again with its next frame. Static and Off stay when their client leaves.
//
// Threads: the public calls other than clientDrives() and lastFrame() are for
// the main thread; changed() is emitted there.

#include "device/LightingReports.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class FrameSink;
class Effect;

class KeyControl : public QObject
{
    Q_OBJECT
public:
    enum class Driver { Music, Direct, Static, Off };
    using Frame = std::array<uint8_t, kFrameSize>;

    explicit KeyControl(QObject *parent = nullptr);
    ~KeyControl() override;
    static KeyControl *instance();

    // True from the moment a client's first frame is about to go out until
    // control has been given back and the keys were darkened. Any thread.
    static bool clientDrives();

    // The client `clientId` (named `clientName`) drives the keys with
    // `frame` (only the key bytes 8-517 are read) in mode `driver` (Direct,
    // Static or Off).
    void drive(quint64 clientId, const QString &clientName, Driver driver, const Frame &frame);
    // Control goes back to the music.
    void release();
    // A client has gone: releases when it is the one that set Direct.
    void clientLeft(quint64 clientId);
    // The keyboard came back or the brightness changed: a driving client's
    // frame is written again.
    void repaint();

    Driver driver() const { return driver_; }
    // The name of the client that drives; empty while the music does.
    QString ownerName() const { return driver_ == Driver::Music ? QString() : ownerName_; }
    quint64 ownerId() const { return ownerId_; }
    // The client's frame as it set it (full strength), valid while a client drives.
    const Frame &clientFrame() const { return clientFrame_; }

    // The last frame shown on the keyboard, as the page sees it; any thread.
    Frame lastFrame() const;
    // A sink that remembers every frame, then hands it to `next`. The session
    // puts it in front of the page's upload sink, so lastFrame() is always the
    // keys as shown, whoever painted them.
    std::shared_ptr<FrameSink> tap(std::shared_ptr<FrameSink> next);

    // The SDK server's state as the page and the tray show it. The server
    // itself lives above the session; start-up gives its state here and the
    // way to change its settings, so the page reaches it without knowing it.
    struct DoorState {
        bool enabled = false;
        quint16 port = 6742;
        bool allowOtherComputers = false;
        bool listening = false;
        bool portTaken = false;
        QString error;
        QStringList clients;
    };
    void setDoorState(const DoorState &state);
    const DoorState &doorState() const { return door_; }
    using DoorSettings = std::function<void(bool enabled, quint16 port, bool allowOthers)>;
    void setDoorSettings(DoorSettings apply) { applyDoor_ = std::move(apply); }
    // Changes the server's settings; false when there is no server.
    bool configureDoor(bool enabled, quint16 port, bool allowOthers);

signals:
    void changed();

private:
    void sendLoop();
    // The last frame shown; shared with the tap, which the capture object
    // may hold (and feed from the draw thread) after this object is gone.
    struct Shown {
        std::mutex lock;
        Frame frame{};
    };
    class Tap;

    Driver driver_ = Driver::Music;
    QString ownerName_;
    quint64 ownerId_ = 0;
    Frame clientFrame_{};
    DoorState door_;
    DoorSettings applyDoor_;

    std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();

    std::mutex sendLock_;
    std::condition_variable sendWake_;
    bool pending_ = false;     // a frame or a release waits (under sendLock_)
    bool releasing_ = false;   // under sendLock_
    bool stopping_ = false;    // under sendLock_
    Frame outgoing_{};         // under sendLock_
    std::shared_ptr<Effect> painter_;
    std::thread sender_;
};
