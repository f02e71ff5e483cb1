/*
 * Switches the keys between the music and an outside client. Calls on the main thread record who
 * drives and leave a frame or a release under sendLock_; the sender thread picks it up and does
 * the keyboard write, so the caller does not wait for the device. The flag behind clientDrives()
 * is changed by the sender, so it follows what has reached the keys rather than what was last
 * asked for.
 */
#include "lighting/KeyControl.h"

#include "base/ThreadName.h"
#include "device/KeyboardAccess.h"
#include "effects/Effect.h"
#include "effects/FrameSink.h"
#include "lighting/ClientDrives.h"
#include "lighting/DrawThread.h"

#include <cstring>

namespace {

KeyControl *g_control = nullptr;

// The longest the first client frame waits for a music frame under way.
constexpr int kDrawWaitMs = 1000;

} // namespace

class KeyControl::Tap : public FrameSink
{
public:
    Tap(std::shared_ptr<Shown> shown, std::shared_ptr<FrameSink> next)
        : shown_(std::move(shown)), next_(std::move(next))
    {
    }
    void frameReady(const uint8_t *frame, int size) override
    {
        {
            std::lock_guard<std::mutex> locker(shown_->lock);
            // The size is tested first, so neither the compare nor the copy reads past a short
            // buffer. A short frame is remembered as all dark, like "clear".
            if (size >= kFrameSize && std::memcmp(frame, "clear", 5) != 0)
                std::memcpy(shown_->frame.data(), frame, kFrameSize);
            else
                shown_->frame.fill(0); // the wireless receiver's "clear"
        }
        // Called after the lock is released, so a slow sink does not hold up lastFrame().
        if (next_)
            next_->frameReady(frame, size);
    }

private:
    std::shared_ptr<Shown> shown_;
    std::shared_ptr<FrameSink> next_;
};

KeyControl::KeyControl(QObject *parent)
    : QObject(parent), painter_(new Effect, disposeEffect)
{
    g_control = this;
    // Started in the body, when every member the loop uses has been constructed.
    sender_ = std::thread([this] { sendLoop(); });
}

KeyControl::~KeyControl()
{
    {
        // Set under the lock so the sender cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> locker(sendLock_);
        stopping_ = true;
    }
    sendWake_.notify_all();
    if (sender_.joinable())
        sender_.join();
    if (g_control == this)
        g_control = nullptr;
}

KeyControl *KeyControl::instance()
{
    return g_control;
}

bool KeyControl::clientDrives()
{
    return clientDrivesKeys().load();
}

void KeyControl::drive(quint64 clientId, const QString &clientName, Driver driver,
                       const Frame &frame)
{
    if (driver == Driver::Music)
        return release();
    // Only a new driver, client or name counts as news; a client streaming colours in the same
    // mode does not emit changed() for every frame.
    const bool news = driver != driver_ || clientId != ownerId_ || clientName != ownerName_;
    driver_ = driver;
    ownerId_ = clientId;
    ownerName_ = clientName;
    clientFrame_ = frame;
    {
        std::lock_guard<std::mutex> locker(sendLock_);
        outgoing_ = frame;
        pending_ = true;
        // Cancels a release the sender has not taken yet, so this frame goes out instead of the
        // dark one.
        releasing_ = false;
    }
    sendWake_.notify_all();
    if (news)
        emit changed();
}

void KeyControl::release()
{
    if (driver_ == Driver::Music)
        return;
    driver_ = Driver::Music;
    ownerId_ = 0;
    ownerName_.clear();
    {
        std::lock_guard<std::mutex> locker(sendLock_);
        pending_ = true;
        releasing_ = true;
    }
    sendWake_.notify_all();
    emit changed();
}

void KeyControl::clientLeft(quint64 clientId)
{
    if (driver_ == Driver::Direct && ownerId_ == clientId)
        release();
}

void KeyControl::repaint()
{
    if (driver_ == Driver::Music)
        return;
    {
        std::lock_guard<std::mutex> locker(sendLock_);
        // outgoing_ is refilled from clientFrame_, the main thread's own copy of what the client
        // last set.
        outgoing_ = clientFrame_;
        pending_ = true;
    }
    sendWake_.notify_all();
}

void KeyControl::setDoorState(const DoorState &state)
{
    door_ = state;
    emit changed();
}

bool KeyControl::configureDoor(bool enabled, quint16 port, bool allowOthers)
{
    if (!applyDoor_)
        return false;
    applyDoor_(enabled, port, allowOthers);
    return true;
}

KeyControl::Frame KeyControl::lastFrame() const
{
    std::lock_guard<std::mutex> locker(shown_->lock);
    return shown_->frame;
}

std::shared_ptr<FrameSink> KeyControl::tap(std::shared_ptr<FrameSink> next)
{
    auto sink = std::make_shared<Tap>(shown_, std::move(next));
    // The painter gets the same tap, so client frames reach lastFrame() and the next sink as music
    // frames do.
    painter_->setFrameSink(sink);
    return sink;
}

// One frame at a time, always the newest: a client faster than the keyboard
// loses the frames in between, never the last one.
void KeyControl::sendLoop()
{
    nameCurrentThread("kyrex-client");
    for (;;) {
        Frame frame;
        bool releasing = false;
        {
            std::unique_lock<std::mutex> locker(sendLock_);
            // The condition is tested before sleeping, so work left during the last keyboard write
            // is taken at once.
            sendWake_.wait(locker, [this] { return pending_ || stopping_; });
            if (stopping_)
                return;
            pending_ = false;
            releasing = std::exchange(releasing_, false);
            // Copied under the lock, so drive() can overwrite outgoing_ while this frame is being
            // written.
            frame = outgoing_;
        }
        if (releasing)
            frame.fill(0);
        else if (!clientDrivesKeys().exchange(true))
            // From now on no music frame starts; the one under way ends first.
            DrawThread::instance()->waitIdle(kDrawWaitMs);
        KeyboardAccess *hid = KeyboardAccess::instance();
        const KeyboardRecordPtr record = hid ? hid->currentDevice() : KeyboardRecordPtr();
        // If a release overtakes a client's first frame, the flag is still false and the keys are
        // not darkened, as the music never lost them.
        if (record && (!releasing || clientDrivesKeys()))
            painter_->sendFrame(frame.data(), record.get());
        // Cleared only after the dark frame is written; earlier, a music frame could start and
        // then be wiped by it.
        if (releasing)
            clientDrivesKeys() = false;
    }
}
