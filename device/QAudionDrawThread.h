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
// A frame: with no keyboard open nothing is drawn and the job stays pending;
// an effect whose aliveMark is cleared is not drawn; otherwise the analysis
// outputs are copied under the capture object's analysis mutex and the effect
// draws with bands, count and ten times the level when the copy is audible,
// with empty input when it is the spectrum effect (type 428), and darkens the
// keyboard otherwise. The effect and the keyboard record are held for the
// length of the frame.
//
// darken() asks for one darkening of the keyboard an effect drew on last,
// after any frame under way; it is never dropped (capture has ended, so no
// later frame would darken the keys).

#include "audio/QNotificationClient.h"
#include "device/hid_device.h"

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QAudioEffctBass;

class QAudionDrawThread : public QThread
{
    Q_OBJECT
public:
    // The single draw thread, created on first call (from any thread).
    static QAudionDrawThread *instance();

    // Where a frame takes its keyboard and its analysis copy from: the current
    // keyboard of HID_API and the capture object's snapshot unless replaced
    // (tests replace them).
    struct Sources {
        std::function<HidDevicePtr()> device;
        std::function<AnalysisSnapshot()> analysis;
    };
    static Sources defaultSources();
    void setSources(Sources sources);

    // The effect waiting for (or being drawn in) a frame.
    std::shared_ptr<QAudioEffctBass> pendingJob() const;
    bool isDrawing() const { return drawing; }
    // A frame was requested and has not ended yet.
    bool isBusy() const { return busy; }
    // Waits until no frame is under way; false after timeoutMs.
    bool waitIdle(int timeoutMs);
    // While held, frame requests are dropped (a keyboard switch holds them
    // so no frame starts on the old keyboard after it waited for the last).
    void holdFrames(bool hold) { framesHeld = hold; }
    // Darkens the keyboard of the effect's last frame (and tells the page),
    // once the frame under way, if any, is done.
    void darken(std::shared_ptr<QAudioEffctBass> effect);

public slots:
    // Called directly by the capture thread when isBusy() is false. The
    // effect is held for the length of the frame.
    void on_DrawKeyborad(std::shared_ptr<QAudioEffctBass> JobPtr);

protected:
    void run() override;

private:
    QAudionDrawThread();
    void frame();
    void drawOne(QAudioEffctBass &effect, hid_device *record, const AnalysisSnapshot &copy);

    mutable std::mutex jobLock;
    std::condition_variable wake; // a frame was requested, or it ended
    bool requested = false;       // under jobLock
    std::shared_ptr<QAudioEffctBass> darkJob; // under jobLock
    std::atomic<bool> busy{false};
    std::shared_ptr<QAudioEffctBass> job;
    std::atomic<bool> drawing{false};
    std::atomic<bool> framesHeld{false};
    Sources sources;
};
