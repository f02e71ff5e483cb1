#pragma once

// Draws one lighting frame per request on a thread of its own, so the capture
// thread is never held up by an effect or by the report pauses. Frames that
// arrive while one is being drawn are dropped.
//
// The thread is started once and then sleeps between frames: starting a
// thread for every frame (some 35 a second) cost more CPU than drawing.
// isBusy() stands for "a frame start is under way", from the request to the
// end of that frame.
//
// drawHere() lets the capture thread draw a frame itself while nothing else is
// under way: the frame is the same, with the same busy and idle bookkeeping,
// and costs that thread one wake-up (the end of the report pause) instead of
// a hand-over to this thread and a wake-up back when it ends.
//
// A frame: with no keyboard open nothing is drawn and the job stays pending;
// a job that is no longer drawable (an effect being disposed of) is not drawn;
// otherwise the analysis outputs are copied (the capture object's source takes
// the copy under its analysis mutex) and the job draws with bands, count and
// ten times the level when the copy is audible, with empty input when it is
// the spectrum effect (type 428), and shows the idle look otherwise (silence). The job
// and the keyboard record are held for the length of the frame.
//
// darken() asks for one darkening of the keyboard a job drew on last, after
// any frame under way; it is never dropped (capture has ended, so no later
// frame would darken the keys). A frame and a darkening never run at once,
// whichever thread draws the frame.

#include "effects/DrawJob.h"
#include "device/KeyboardRecord.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class DrawThread : public QThread
{
    Q_OBJECT
public:
    // The single draw thread, created on first call (from any thread).
    static DrawThread *instance();

    // Where a frame takes its keyboard and its analysis copy from: the current
    // keyboard of KeyboardAccess and the program's analysis source unless replaced
    // (tests replace them).
    struct Sources {
        std::function<KeyboardRecordPtr()> device;
        std::function<DrawInput()> analysis;
    };
    static Sources defaultSources();
    void setSources(Sources sources);
    // The program's analysis source, used by defaultSources(): the capture
    // object installs its own when it is created. Without one frames are drawn
    // from silence.
    static void setProgramAnalysis(std::function<DrawInput()> source);

    // The job waiting for (or being drawn in) a frame.
    std::shared_ptr<DrawJob> pendingJob() const;
    bool isDrawing() const { return drawing; }
    // A frame was requested and has not ended yet.
    bool isBusy() const { return busy; }
    // Waits until no frame is under way; false after timeoutMs.
    bool waitIdle(int timeoutMs);
    // While held, frame requests are dropped (a keyboard switch holds them
    // so no frame starts on the old keyboard after it waited for the last).
    // Once holdFrames(true) has returned, no later request starts a frame.
    void holdFrames(bool hold);
    // Darkens the keyboard of the effect's last frame (and tells the page),
    // once the frame under way, if any, is done.
    void darken(std::shared_ptr<DrawJob> effect);

public slots:
    // Called directly by the capture thread when isBusy() is false. The
    // job is held for the length of the frame.
    void startFrame(std::shared_ptr<DrawJob> JobPtr);
    // Draws the frame a start would, on the calling thread, and returns once
    // it has ended (its report pause included); isBusy() is true meanwhile.
    // False, with nothing done, when a frame or a darkening is under way,
    // frames are held, or the keyboard is a wireless one: its frame takes
    // many reports with a pause after each, longer than the caller may be
    // held (the capture thread's stream and stops), so it stays with
    // startFrame. A cabled frame holds the caller for one report and its pause.
    bool drawHere(std::shared_ptr<DrawJob> JobPtr);

protected:
    void run() override;

private:
    DrawThread();
    // here: drawn by drawHere(); false, with nothing drawn and the job left
    // pending, when the keyboard's frames stay on this thread.
    bool frame(bool here);
    void endWork(bool &working);
    void drawOne(DrawJob &job, KeyboardRecord *record, const DrawInput &copy);

    mutable std::mutex jobLock;
    std::condition_variable wake; // a frame was requested
    bool requested = false;       // under jobLock
    std::shared_ptr<DrawJob> darkJob; // under jobLock
    // Waiting for the end of a frame has a lock of its own, so the capture
    // thread waiting for it never contends with the frame it has just asked for.
    std::mutex idleLock;
    std::condition_variable idleWake; // busy went false
    // busy = requested || darkJob || threadWorks || drawingHere, set under jobLock.
    std::atomic<bool> busy{false};
    bool threadWorks = false; // under jobLock: this thread took a frame or a darkening
    bool drawingHere = false; // under jobLock: a frame is drawn by drawHere()
    // Held for a frame and for a darkening, so that a darkening asked for
    // during a frame drawn elsewhere waits for its end.
    std::mutex frameLock;
    std::shared_ptr<DrawJob> job;
    std::atomic<bool> drawing{false};
    std::atomic<bool> framesHeld{false};
    Sources sources;
};
