/*
 * Hands effects from the requesting thread to one worker and runs them there. on_DrawKeyborad and
 * darken store their effect under jobLock, mark the object busy and wake run, which draws through
 * frame and drawOne or darkens, then recomputes busy and wakes the threads in waitIdle. One
 * condition variable serves both directions, so each waiter tests its own predicate.
 */
#include "device/QAudionDrawThread.h"

#include "device/HID_API.h"
#include "effects/QAudioEffctBass.h"

#include <algorithm>
#include <iterator>
#include <utility>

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
    s.analysis = [] { return QNotificationClient::instance()->snapshot(); };
    return s;
}

void QAudionDrawThread::setSources(Sources replacement)
{
    std::lock_guard<std::mutex> locker(jobLock);
    sources = std::move(replacement);
}

std::shared_ptr<QAudioEffctBass> QAudionDrawThread::pendingJob() const
{
    std::lock_guard<std::mutex> locker(jobLock);
    return job;
}

void QAudionDrawThread::on_DrawKeyborad(std::shared_ptr<QAudioEffctBass> JobPtr)
{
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
    // A wake-up sent before run reaches its wait is not lost, because the wait tests requested
    // first.
    wake.notify_all();
}

bool QAudionDrawThread::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(jobLock);
    return wake.wait_for(locker, std::chrono::milliseconds(timeoutMs), [this] { return !busy; });
}

void QAudionDrawThread::darken(std::shared_ptr<QAudioEffctBass> effect)
{
    if (!effect)
        return;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        // A darkening still waiting is replaced, so only the latest effect's one is carried out.
        darkJob = std::move(effect);
        busy = true;
    }
    if (!isRunning())
        start(QThread::InheritPriority);
    wake.notify_all();
}

void QAudionDrawThread::run()
{
    std::unique_lock<std::mutex> locker(jobLock);
    for (;;) {
        wake.wait(locker, [this] { return requested || darkJob; });
        const bool drawFrame = std::exchange(requested, false);
        std::shared_ptr<QAudioEffctBass> dark = std::move(darkJob);
        darkJob.reset();
        // The lock is released while drawing: frame takes jobLock itself, and a std::mutex cannot
        // be locked twice by one thread.
        locker.unlock();
        if (drawFrame)
            frame();
        if (dark && dark->aliveMark == QAudioEffctBass::kAliveMark)
            dark->clearKeyboard();
        dark.reset();
        locker.lock();
        // A darkening requested during the frame keeps busy set, so waitIdle goes on waiting until
        // that is done too.
        busy = requested || darkJob;
        wake.notify_all();
    }
}

void QAudionDrawThread::frame()
{
    Sources from;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        // A copy, so setSources can replace the sources during a frame; the next frame uses the
        // new ones.
        from = sources;
    }
    const HidDevicePtr record = from.device ? from.device() : HidDevicePtr();
    if (!record)
        return; // the job stays for the next start
    std::shared_ptr<QAudioEffctBass> effect = pendingJob();
    if (!effect || effect->aliveMark != QAudioEffctBass::kAliveMark)
        return;
    drawing = true;
    const AnalysisSnapshot copy = from.analysis ? from.analysis() : AnalysisSnapshot();
    drawOne(*effect, record.get(), copy);
    effect->holdDevice(record);
    {
        std::lock_guard<std::mutex> locker(jobLock);
        job.reset();
    }
    // Lowered only after the job is dropped; before that, a new request could store a job that the
    // reset would then discard.
    drawing = false;
}

void QAudionDrawThread::drawOne(QAudioEffctBass &effect, hid_device *record,
                                const AnalysisSnapshot &copy)
{
    // The cap keeps count within bandLevels whatever bandCount says. A signalLevel of 0.5 reaches
    // the effect as 5.0.
    const quint8 count = std::min<quint8>(copy.bandCount, quint8(std::size(copy.bandLevels)));
    if (count != 0 && copy.signalLevel > 0.0f)
        effect.drawFrame(copy.bandLevels, count, record, float(copy.signalLevel * 10.0));
    else if (effect.effectType() == 428)
        effect.drawFrame(nullptr, 0, record, 0.0f);
    else
        effect.clearKeyboard();
}
