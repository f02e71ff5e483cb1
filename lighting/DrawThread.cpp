/*
 * Paints effect frames one at a time, on its own thread or on the caller's. startFrame and darken
 * leave work under jobLock and wake run(), while drawHere paints directly; both ways hold
 * frameLock, and frame() fetches the keyboard and the analysis and hands them to the job. busy
 * covers work from request to end, is recomputed by endWork and is what waitIdle watches. To stop
 * frames, call holdFrames(true) first and waitIdle after it, since holding does not cancel a frame
 * already requested.
 */
#include "lighting/DrawThread.h"

#include "base/ThreadName.h"
#include "device/KeyboardAccess.h"
#include "lighting/ClientDrives.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

std::mutex g_analysisLock;
std::function<DrawInput()> g_programAnalysis;

} // namespace

DrawThread::DrawThread() : sources(defaultSources()) {}

DrawThread *DrawThread::instance()
{
    // Never destroyed: nothing stops the thread at exit.
    static DrawThread *thread = new DrawThread;
    return thread;
}

DrawThread::Sources DrawThread::defaultSources()
{
    Sources s;
    s.device = [] {
        KeyboardAccess *api = KeyboardAccess::instance();
        return api ? api->currentDevice() : KeyboardRecordPtr();
    };
    s.analysis = [] {
        std::function<DrawInput()> source;
        {
            std::lock_guard<std::mutex> locker(g_analysisLock);
            // Copied out so that the source runs without g_analysisLock held.
            source = g_programAnalysis;
        }
        return source ? source() : DrawInput();
    };
    return s;
}

void DrawThread::setProgramAnalysis(std::function<DrawInput()> source)
{
    std::lock_guard<std::mutex> locker(g_analysisLock);
    g_programAnalysis = std::move(source);
}

void DrawThread::setSources(Sources replacement)
{
    std::lock_guard<std::mutex> locker(jobLock);
    sources = std::move(replacement);
}

std::shared_ptr<DrawJob> DrawThread::pendingJob() const
{
    std::lock_guard<std::mutex> locker(jobLock);
    return job;
}

void DrawThread::startFrame(std::shared_ptr<DrawJob> JobPtr)
{
    if (drawing || framesHeld)
        return;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        // Tested again under the lock: holdFrames may have come in since the first test, and no
        // frame may be queued once it has returned.
        if (framesHeld)
            return;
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
    // A thread just started may not be waiting yet; it still finds requested set, because wait
    // tests its condition first.
    wake.notify_all();
}

void DrawThread::holdFrames(bool hold)
{
    std::lock_guard<std::mutex> locker(jobLock);
    framesHeld = hold;
}

bool DrawThread::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(idleLock);
    return idleWake.wait_for(locker, std::chrono::milliseconds(timeoutMs),
                             [this] { return !busy; });
}

void DrawThread::darken(std::shared_ptr<DrawJob> effect)
{
    if (!effect)
        return;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        // Held frames do not block darkening, and a second call before the thread picks this up
        // replaces the first.
        darkJob = std::move(effect);
        busy = true;
    }
    if (!isRunning())
        start(QThread::InheritPriority);
    wake.notify_all();
}

// Returns false when frames are held, work is pending or the keyboard is wireless. True does not
// promise a painted frame: frame() also returns it without a keyboard or while a client drives the
// keys.
bool DrawThread::drawHere(std::shared_ptr<DrawJob> JobPtr)
{
    {
        std::lock_guard<std::mutex> locker(jobLock);
        if (framesHeld || busy)
            return false;
        job = std::move(JobPtr);
        busy = true;
        drawingHere = true;
    }
    bool drawn = false;
    {
        std::lock_guard<std::mutex> frameLocker(frameLock);
        drawn = frame(true);
    }
    endWork(drawingHere);
    return drawn;
}

void DrawThread::endWork(bool &working)
{
    {
        std::lock_guard<std::mutex> jobLocker(jobLock);
        // idleLock closes the gap between waitIdle testing busy and going to sleep, where this
        // change would otherwise go unnoticed.
        std::lock_guard<std::mutex> idleLocker(idleLock);
        working = false;
        // A darkening requested during drawHere keeps busy true until the draw thread has done it.
        busy = requested || darkJob || threadWorks || drawingHere;
    }
    idleWake.notify_all();
}

void DrawThread::run()
{
    // The measuring scripts tell the threads apart by these names.
    nameCurrentThread("kyrex-draw");
    for (;;) {
        bool drawFrame = false;
        std::shared_ptr<DrawJob> dark;
        {
            std::unique_lock<std::mutex> locker(jobLock);
            wake.wait(locker, [this] { return requested || darkJob; });
            drawFrame = std::exchange(requested, false);
            dark = std::move(darkJob);
            darkJob.reset();
            threadWorks = true;
        }
        {
            std::lock_guard<std::mutex> frameLocker(frameLock);
            if (drawFrame)
                frame(false);
            // While a client drives the keys, the music neither paints nor darkens them.
            if (dark && dark->isDrawable() && !clientDrivesKeys())
                dark->clearKeyboard();
        }
        // Dropped before endWork, so whoever waits for idle finds this thread no longer holding
        // the effect.
        dark.reset();
        endWork(threadWorks);
    }
}

bool DrawThread::frame(bool here)
{
    Sources from;
    {
        std::lock_guard<std::mutex> locker(jobLock);
        from = sources;
    }
    // This pointer keeps the record alive through the drawing, even if another keyboard becomes
    // current.
    const KeyboardRecordPtr record = from.device ? from.device() : KeyboardRecordPtr();
    if (!record)
        return true; // the job stays for the next start
    if (here && isWireless(record.get()))
        return false;
    if (clientDrivesKeys())
        return true;
    std::shared_ptr<DrawJob> effect = pendingJob();
    if (!effect || !effect->isDrawable())
        return true;
    drawing = true;
    const DrawInput copy = from.analysis ? from.analysis() : DrawInput();
    drawOne(*effect, record.get(), copy);
    effect->holdDevice(record);
    {
        std::lock_guard<std::mutex> locker(jobLock);
        job.reset();
    }
    drawing = false;
    return true;
}

// The job's sensitivity is applied here, to the copy, so that every effect
// reading the levels follows it without knowing of it; at the middle setting
// the factor is exactly 1 and the levels pass untouched.
void DrawThread::drawOne(DrawJob &effect, KeyboardRecord *record, const DrawInput &input)
{
    DrawInput copy = input;
    const quint8 count = std::min<quint8>(copy.bandCount, quint8(std::size(copy.bandLevels)));
    const float scale = effect.analysisScale();
    if (scale != 1.0f) {
        copy.signalLevel *= scale;
        for (quint8 i = 0; i < count; ++i)
            copy.bandLevels[i] *= scale;
    }
    // A signal level of 0.25 is passed on as 2.5. In silence type 428 still gets a frame, but with
    // null bands and count 0, so it must not read them.
    if (count != 0 && copy.signalLevel > 0.0f)
        effect.drawFrame(copy.bandLevels, count, record, float(copy.signalLevel * 10.0));
    else if (effect.effectType() == 428)
        effect.drawFrame(nullptr, 0, record, 0.0f);
    else
        effect.showIdle(record);
}
