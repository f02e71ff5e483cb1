/*
 * Draws effect frames on the keyboard, one at a time, on a single long-lived thread. Callers leave
 * a job to draw or an effect to darken under jobLock, then start the thread if needed and wake it.
 * The loop takes both requests together and draws before it darkens, so the keys end dark when
 * both are waiting. A frame fetches the device and the audio levels through replaceable sources.
 * The busy flag covers a request from its arrival to the end of its work, which is what waitIdle()
 * waits for.
 */
#include "lighting/QAudionDrawThread.h"

#include "device/HID_API.h"
#include "lighting/KeyControl.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

std::mutex g_analysisLock;
std::function<DrawInput()> g_programAnalysis;

} // namespace

QAudionDrawThread::QAudionDrawThread() : sources(defaultSources()) {}

QAudionDrawThread *QAudionDrawThread::instance()
{
    // Never destroyed: nothing stops the thread at exit.
    static QAudionDrawThread *thread = new QAudionDrawThread;
    return thread;
}

QAudionDrawThread::Sources QAudionDrawThread::defaultSources()
{
    Sources s;
    s.device = [] {
        HID_API *api = HID_API::GETUSBINSTANCE();
        return api ? api->currentDevice() : HidDevicePtr();
    };
    s.analysis = [] {
        std::function<DrawInput()> source;
        {
            std::lock_guard<std::mutex> locker(g_analysisLock);
            // Copied under the lock but called outside it, so a slow analysis never holds up
            // setProgramAnalysis().
            source = g_programAnalysis;
        }
        return source ? source() : DrawInput();
    };
    return s;
}

void QAudionDrawThread::setProgramAnalysis(std::function<DrawInput()> source)
{
    std::lock_guard<std::mutex> locker(g_analysisLock);
    g_programAnalysis = std::move(source);
}

void QAudionDrawThread::setSources(Sources replacement)
{
    std::lock_guard<std::mutex> locker(jobLock);
    sources = std::move(replacement);
}

std::shared_ptr<DrawJob> QAudionDrawThread::pendingJob() const
{
    std::lock_guard<std::mutex> locker(jobLock);
    return job;
}

void QAudionDrawThread::on_DrawKeyborad(std::shared_ptr<DrawJob> JobPtr)
{
    // A request made during drawing is dropped, not queued: a caller that still owes a frame must
    // ask again.
    if (drawing || framesHeld)
        return;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        job = std::move(JobPtr);
        // A request made while the previous one has not begun drawing only
        // replaces the job, as restarting a running thread would.
        if (busy)
            return;
        busy = true;
        requested = true;
    }
    if (!isRunning())
        start(QThread::InheritPriority);
    // No wake-up is lost if the thread is only just starting: it tests the request under jobLock
    // before it sleeps.
    wake.notify_all();
}

bool QAudionDrawThread::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(idleLock);
    return idleWake.wait_for(locker, std::chrono::milliseconds(timeoutMs),
                             [this] { return !busy; });
}

void QAudionDrawThread::darken(std::shared_ptr<DrawJob> effect)
{
    if (!effect)
        return;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        // Only the newest effect to darken is kept.
        darkJob = std::move(effect);
        busy = true;
    }
    if (!isRunning())
        start(QThread::InheritPriority);
    wake.notify_all();
}

void QAudionDrawThread::run()
{
    for (;;) {
        bool drawFrame = false;
        std::shared_ptr<DrawJob> dark;
        {
            std::unique_lock<std::mutex> locker(jobLock);
            wake.wait(locker, [this] { return requested || darkJob; });
            drawFrame = std::exchange(requested, false);
            dark = std::move(darkJob);
            darkJob.reset();
        }
        if (drawFrame)
            frame();
        // While a client drives the keys, the music neither paints nor darkens them.
        if (dark && dark->isDrawable() && !KeyControl::clientDrives())
            dark->clearKeyboard();
        // Let go before busy can drop, so that a waiter told of idleness finds no reference held
        // here.
        dark.reset();
        {
            std::lock_guard<std::mutex> jobLocker(jobLock);
            std::lock_guard<std::mutex> idleLocker(idleLock);
            // Worked out afresh, so a request that came during the work keeps busy true. Holding
            // idleLock keeps the change from falling between a waiter's test and its sleep, where
            // the notification would be missed.
            busy = requested || darkJob;
        }
        idleWake.notify_all();
    }
}

void QAudionDrawThread::frame()
{
    Sources from;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        from = sources;
    }
    const HidDevicePtr record = from.device ? from.device() : HidDevicePtr();
    if (!record)
        return; // the job stays for the next start
    // The job stays here too, but its request is used up, so it takes another on_DrawKeyborad()
    // call to draw it.
    if (KeyControl::clientDrives())
        return;
    std::shared_ptr<DrawJob> effect = pendingJob();
    if (!effect || !effect->isDrawable())
        return;
    drawing = true;
    const DrawInput copy = from.analysis ? from.analysis() : DrawInput();
    drawOne(*effect, record.get(), copy);
    effect->holdDevice(record);
    {
        std::lock_guard<std::mutex> locker(jobLock);
        job.reset();
    }
    drawing = false;
}

// The job's sensitivity is applied here, to the copy, so that every effect
// reading the levels follows it without knowing of it; at the middle setting
// the factor is exactly 1 and the levels pass untouched.
void QAudionDrawThread::drawOne(DrawJob &effect, hid_device *record, const DrawInput &input)
{
    DrawInput copy = input;
    const quint8 count = std::min<quint8>(copy.bandCount, quint8(std::size(copy.bandLevels)));
    const float scale = effect.analysisScale();
    if (scale != 1.0f) {
        // With a scale of 1.5, a level of 0.2 becomes 0.3 and reaches drawFrame() as about 3.
        copy.signalLevel *= scale;
        for (quint8 i = 0; i < count; ++i)
            copy.bandLevels[i] *= scale;
    }
    // In silence type 428 still gets a frame, without bands, since its picture can go on changing
    // after the sound ends; other effects go dark.
    if (count != 0 && copy.signalLevel > 0.0f)
        effect.drawFrame(copy.bandLevels, count, record, float(copy.signalLevel * 10.0));
    else if (effect.effectType() == 428)
        effect.drawFrame(nullptr, 0, record, 0.0f);
    else
        effect.clearKeyboard();
}
