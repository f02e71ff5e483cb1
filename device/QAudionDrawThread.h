#pragma once

// Draws one lighting frame per start on a thread of its own, so the capture
// thread is never held up by an effect or by the report pauses. Frames that
// arrive while one is being drawn are dropped.
//
// A frame: with no keyboard open nothing is drawn and the job stays pending;
// an effect whose aliveMark is cleared is not drawn; otherwise the analysis
// outputs are copied under the capture object's analysis mutex and the effect
// draws with bands, count and ten times the level when the copy is audible,
// with empty input when it is the spectrum effect (type 428), and darkens the
// keyboard otherwise. The effect and the keyboard record are held for the
// length of the frame.

#include "audio/QNotificationClient.h"
#include "device/hid_device.h"

#include <QThread>
#include <atomic>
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

public slots:
    // Called directly by the capture thread when isRunning() is false. The
    // effect is held for the length of the frame.
    void on_DrawKeyborad(std::shared_ptr<QAudioEffctBass> JobPtr);

protected:
    void run() override;

private:
    QAudionDrawThread();
    void drawOne(QAudioEffctBass &effect, hid_device *record, const AnalysisSnapshot &copy);

    mutable std::mutex jobLock;
    std::shared_ptr<QAudioEffctBass> job;
    std::atomic<bool> drawing{false};
    Sources sources;
};
