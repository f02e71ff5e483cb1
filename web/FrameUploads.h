#pragma once

// The page's side of the lighting frames: every frame an effect ships comes
// here (on the thread that draws it), and the newest one goes to the page as a binary
// message at most once per more than 30 ms of wall clock.
//
// A frame is copied into the one slot kept for the newest frame: nothing is
// allocated and no event is queued per frame. The main thread is woken once
// when a frame arrives while nothing is under way and uploads it when the gap
// since the last upload has passed, else at the end of the gap. After every
// upload it looks again at the end of the next gap and uploads the newest
// frame that came meanwhile, or goes idle when none came. So while frames
// flow the main thread wakes once per upload, frames in between are dropped,
// and the page always ends on the keyboard's last picture.
//
// Threads: frameReady and offer from any thread; the rest on the thread the
// object lives on (the main thread), where the send function is called.
//
// KYREX_UPLOAD_LOG names a file that gets one line per upload sent: the
// program's monotonic clock in microseconds when the upload was let go, so
// that tests judge the spacing the program keeps, not when a busy client got
// round to reading.

#include "effects/FrameSink.h"

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

class QTimer;

// One upload per more than 30 ms; the absolute difference keeps a wall clock
// that was set back from blocking uploads.
class UploadLimiter
{
public:
    static constexpr qint64 kMinGapMs = 30;
    // True when an upload at `nowMs` may go; it then becomes the reference.
    bool accept(qint64 nowMs);
    qint64 lastAcceptedMs() const { return lastUploadMs; }

private:
    qint64 lastUploadMs = 0;
};

class FrameUploads : public QObject, public FrameSink
{
    Q_OBJECT
public:
    // Sends one message to the page; called on the main thread, also when the
    // limiter accepted an upload that no page is connected for.
    using Send = std::function<void(const QByteArray &message)>;

    explicit FrameUploads(Send send);
    ~FrameUploads() override;

    void frameReady(const uint8_t *frame, int size) override;
    // Any message for the page under the same limit (the server's own slots).
    void offer(const char *data, int size);
    // No more sending (the server is going away); frames are still taken.
    void stopSending();
    // Whether a page is there to send to (true at first). Without one,
    // frames are not sent: only the last one is kept (what the keyboard
    // shows), and the main thread is not woken for a page that is not there.
    void setWanted(bool wanted);
    // Uploads the last frame the keyboard was sent (if any) as the newest:
    // a page that has just taken charge shows the keys as they are.
    void offerShown();

    // Milliseconds since the epoch by default; tests may use their own clock.
    void setClock(std::function<qint64()> clock);

private:
    void deliver();
    void waitForGap();

    std::mutex lock;          // guards newest, fresh and armed
    std::vector<char> newest; // the newest message not uploaded yet
    std::vector<char> shown;  // the last message offered, sent or not
    bool fresh = false;       // newest holds a message
    bool armed = false;       // a wake-up or the gap timer is under way
    std::atomic<bool> wanted{true};

    // Main thread only.
    Send send;
    std::function<qint64()> clock;
    UploadLimiter limiter;
    QTimer *gapTimer = nullptr;
    QByteArray outgoing; // what is being sent, copied out of newest
    std::FILE *sendLog = nullptr; // KYREX_UPLOAD_LOG
};
