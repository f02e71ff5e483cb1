#pragma once

// The capture object: captures the default output device's audio while an
// effect is selected, analyses every packet and starts the draw thread.
// Created on first use by instance() on the main thread and kept until exit.
//
// Threads: the main thread selects effects and colours; the capture thread
// (one at a time, running while an effect is selected) waits for each packet,
// analyses it (or runs the display engine for type 428) and starts the draw
// thread after a fresh packet while the output is not muted and the draw
// thread is idle; the backend's notification thread reports default-device
// changes. Effect changes, start, stop and the reopening after a device change
// are serialised by the control mutex, which the capture thread never takes.
//
// The current effect is shared with the draw thread, which holds its own
// reference for the frame it draws: a replaced effect is released as soon as
// no frame uses it.

#include "audio/LoopbackBackend.h"
#include "audio/PacketAnalysis.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QAudioEffctBass;
class PacketEngine;

// What the capture object needs of the rest of the program; the defaults are
// the effect factory, the draw thread and the display engine.
struct CaptureHooks {
    std::function<std::shared_ptr<QAudioEffctBass>(quint16 type)> createEffect;
    std::function<bool()> drawThreadBusy;
    std::function<void(std::shared_ptr<QAudioEffctBass>)> draw;
    PacketEngine *engine = nullptr;

    static CaptureHooks program();
};

// The page's colour text: "#" and six hexadecimal digits (red, green, blue;
// unreadable pairs give 0) select that colour, any text without "#" selects
// mixed colours.
struct ColourChoice {
    bool mixed = false;
    QColor colour;
};
ColourChoice parseColourText(const QString &text);

class QNotificationClient : public QObject
{
    Q_OBJECT
public:
    enum CaptureState : quint8 { Running = 0, StopRequested = 1, Stopped = 2 };
    static constexpr quint16 kEngineEffect = 428;

    static QNotificationClient *instance();
    // Whether a loopback stream can be opened now; also kept as audioAvailable().
    static bool probeLoopback();
    static bool audioAvailable();

    // A capture object over the given backend. instance() builds the
    // program's own from createLoopbackBackend() and CaptureHooks::program().
    QNotificationClient(std::unique_ptr<LoopbackBackend> backend, CaptureHooks hooks);
    ~QNotificationClient() override;

    bool hasAudioClient() const;
    std::shared_ptr<QAudioEffctBass> currentEffect() const;
    // Always true. A type without an effect (180 among them) stops capture.
    bool setEffect(int type);
    // "#rrggbb" sets a plain colour, a text without "#" turns mixed colours on.
    // False when no effect is selected.
    bool setColour(const QString &text);
    // Engine gain ("Db", a negative one counts as 0) and palette ("ColorTyp"),
    // kept in data.ini as "AudioParam/DB" and "AudioParam/Colortyp" and given
    // to the engine again at the next start; false unless an engine and an
    // effect exist.
    bool setDb(const QString &text);
    bool setColorType(const QString &text);
    quint8 speed() const { return 40; }
    quint16 effectType() const { return effectType_; }

    AnalysisSnapshot snapshot() const;
    // The analysis of one packet in the open stream's format; called on the
    // capture thread, by the capture loop or by the display engine.
    uint32_t processPacket(const uint8_t *data, uint32_t frames);
    bool unchangedBlock() const { return analysis_.unchangedBlock(); }
    bool muted() const { return muted_; }

    void startCapture();
    // Asks the capture thread to end and waits for it, at least 500 ms.
    // wasRunning is set to true only when capture was running.
    void stopCapture(bool *wasRunning = nullptr);
    CaptureState captureState() const { return CaptureState(state_.load()); }

    // The default output device changed: reopens the stream on the new one
    // and resumes capture if it was running. Returns 1 (nothing done) for a
    // change within 500 ms of the last one, else 0.
    long onDefaultDeviceChanged();

private:
    static QNotificationClient *create();
    void construct();
    bool openCapture();
    void logFailure() const;
    void startCaptureLocked();
    void stopCaptureLocked(bool *wasRunning, bool wait = true);
    void captureLoop();
    void readPacket();
    void runEngineTick();
    void restoreEngineSettings();
    void triggerDraw();

    std::unique_ptr<LoopbackBackend> backend_;
    CaptureHooks hooks_;
    PacketEngine *engine_ = nullptr;
    PacketAnalysis analysis_;
    StreamFormat format_;
    std::atomic<bool> muted_{false};
    bool drawOwed_ = false; // capture thread only: a fresh packet not drawn yet
    std::atomic<quint16> effectType_{0};
    std::atomic<quint8> state_{Stopped};
    std::atomic<qint64> lastDeviceChange_{0};

    mutable std::mutex effectMutex_;
    std::shared_ptr<QAudioEffctBass> effect_;
    std::mutex controlMutex_;
    std::thread captureThread_;
};

// True on AMD processors (some wireless receivers need slower pacing there);
// set when the capture object is built with a working audio device.
bool isAmdProcessor();
