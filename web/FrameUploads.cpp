#include "web/FrameUploads.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstring>

bool UploadLimiter::accept(qint64 nowMs)
{
    if (qAbs(lastUploadMs - nowMs) <= kMinGapMs)
        return false;
    lastUploadMs = nowMs;
    return true;
}

FrameUploads::FrameUploads(Send send)
    : send(std::move(send)), clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    newest.reserve(520);
    outgoing.reserve(520);
    gapTimer = new QTimer(this);
    gapTimer->setSingleShot(true);
    gapTimer->setTimerType(Qt::PreciseTimer);
    connect(gapTimer, &QTimer::timeout, this, &FrameUploads::deliver);
    if (qEnvironmentVariableIsSet("KYREX_UPLOAD_LOG"))
        sendLog = std::fopen(QFile::encodeName(qEnvironmentVariable("KYREX_UPLOAD_LOG")), "ab");
}

FrameUploads::~FrameUploads()
{
    if (sendLog)
        std::fclose(sendLog);
}

void FrameUploads::frameReady(const uint8_t *frame, int size)
{
    offer(reinterpret_cast<const char *>(frame), size);
}

void FrameUploads::setWanted(bool on)
{
    wanted = on;
}

void FrameUploads::offer(const char *data, int size)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> locker(lock);
        // Within the capacity kept: no allocation after the first frame.
        shown.assign(data, data + size);
        if (!wanted.load(std::memory_order_relaxed))
            return;
        newest.assign(data, data + size);
        fresh = true;
        wake = !armed;
        armed = true;
    }
    // Only the first frame after a quiet spell costs an event; later ones
    // are picked up by the gap timer.
    if (wake)
        QMetaObject::invokeMethod(this, &FrameUploads::deliver, Qt::QueuedConnection);
}

void FrameUploads::offerShown()
{
    std::vector<char> last;
    {
        std::lock_guard<std::mutex> locker(lock);
        last = shown;
    }
    if (!last.empty())
        offer(last.data(), int(last.size()));
}

void FrameUploads::stopSending()
{
    send = nullptr;
}

void FrameUploads::setClock(std::function<qint64()> replacement)
{
    clock = std::move(replacement);
}

void FrameUploads::deliver()
{
    bool due = false;
    // When the upload was let go: the send after it may be held up by the
    // socket, which would make the spacing in the log look uneven.
    std::chrono::steady_clock::time_point acceptedAt;
    {
        std::lock_guard<std::mutex> locker(lock);
        if (!fresh) {
            armed = false; // quiet: the next frame wakes us
            return;
        }
        due = limiter.accept(clock());
        acceptedAt = std::chrono::steady_clock::now();
        if (due) {
            // Copied within the capacity kept: no allocation.
            outgoing.resize(int(newest.size()));
            std::memcpy(outgoing.data(), newest.data(), newest.size());
            fresh = false;
        }
    }
    if (due && send) {
        send(outgoing);
        if (sendLog) {
            const auto now = acceptedAt.time_since_epoch();
            std::fprintf(sendLog, "%lld\n",
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
            std::fflush(sendLog);
        }
    }
    waitForGap();
}

// Looks again just after the end of the gap that began with the last upload.
void FrameUploads::waitForGap()
{
    const qint64 since = qAbs(clock() - limiter.lastAcceptedMs());
    gapTimer->start(int(qBound<qint64>(1, UploadLimiter::kMinGapMs + 1 - since,
                                       UploadLimiter::kMinGapMs + 1)));
}
