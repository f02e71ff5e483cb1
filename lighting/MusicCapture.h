#pragma once

// The capture object: captures the default output device's audio while an
// effect is selected, analyses every packet and starts the draw thread.
// Created on first use by instance() on the main thread and kept until exit.
//
// Threads: the main thread selects effects and colours and never waits here:
// setEffect swaps the effect at once and leaves starting or stopping the
// capture thread to the control thread, which does that work in the order it
// was asked for; whenSettled() tells the main thread when it is done. The
// capture thread (one at a time, running while an effect is selected) waits
// for each packet, analyses it (or runs the display engine for type 428) and
// draws a frame after a fresh packet while the output is not muted and the
// draw thread is idle, itself where the draw thread lets it (drawHere) and by
// starting the draw thread otherwise; the backend's notification thread reports
// default-device changes and reopens the stream there. Start, stop and
// reopening are serialised by the control mutex, which neither the main
// thread nor the capture thread takes; every wait for the capture thread to
// end is bounded.
//
// When capture ends for good (no effect any more, or no stream to reopen),
// the keyboard of the last frame is darkened and the page told so, as
// silence does; so it is when the output is muted, until the sound is back.
//
// While the backend says nothing plays, the capture thread reads on only until
// the keys show the silence; then it pauses the stream and sleeps until
// something plays, so silence costs nothing.
//
// The current effect is shared with the draw thread, which holds its own
// reference for the frame it draws: a replaced effect is released as soon as
// no frame uses it.
//
// MusicCapture.cpp is long because the capture loop is one state machine:
// reading, resting in silence, standing aside for a client, waiting out a
// frame and following the default device all change the same few states, and
// splitting them apart would spread one loop's invariants over several files.

#include "audio/LoopbackBackend.h"
#include "audio/PacketAnalysis.h"
#include "lighting/ColourText.h"
#include "lighting/ControlThread.h"
#include "lighting/EffectSlot.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class FrameSink;
class Effect;
class PacketEngine;

// What the capture object needs of the rest of the program; the defaults are
// the effect factory, the draw thread and the display engine.
struct CaptureHooks {
    std::function<std::shared_ptr<Effect>(quint16 type)> createEffect;
    std::function<bool()> drawThreadBusy;
    std::function<void(std::shared_ptr<Effect>)> draw;
    // Draws the frame on the calling thread, when it can, and returns once it
    // has ended; false when it did not (draw is asked then). May be unset.
    std::function<bool(std::shared_ptr<Effect>)> drawHere;
    // Darkens the keyboard the effect last drew on, after any frame under way.
    std::function<void(std::shared_ptr<Effect>)> darken;
    // Waits until no frame is under way; false after timeoutMs.
    std::function<bool(int timeoutMs)> waitDrawIdle;
    PacketEngine *engine = nullptr;

    static CaptureHooks program();
};

class MusicCapture : public QObject
{
    Q_OBJECT
public:
    enum CaptureState : quint8 { Running = 0, StopRequested = 1, Stopped = 2 };
    static constexpr quint16 kEngineEffect = 428;

    // The program's own, wired in ProgramCapture.cpp.
    static MusicCapture *instance();
    // Whether a loopback stream can be opened now; also kept as audioAvailable().
    // Waits for the sound server (within the backend's time-outs).
    static bool probeLoopback();
    // Whether the capture object's own probe at start found a stream (false
    // until it has run).
    static bool audioAvailable();

    // A capture object over the given backend. instance() builds the
    // program's own from createLoopbackBackend() and CaptureHooks::program().
    // The stream is opened on the control thread, so a sound server that does
    // not answer never holds up the main thread: hasAudioClient() is false
    // until it is open, and whenSettled() tells when the opening is over.
    MusicCapture(std::unique_ptr<LoopbackBackend> backend, CaptureHooks hooks);
    ~MusicCapture() override;

    // Where the frames of every effect selected from now on go besides the
    // keyboard (the session connects the page's upload hand-off).
    void setFrameSink(std::shared_ptr<FrameSink> sink);
    std::shared_ptr<FrameSink> frameSink() const;

    bool hasAudioClient() const;
    std::shared_ptr<Effect> currentEffect() const;
    // Always true. Stores the type, makes the new effect current at once and
    // has the capture thread started, or stopped for a type without an
    // effect (180 among them), by the control thread.
    bool setEffect(int type);
    // Calls done on this object's thread once everything asked of the
    // control thread so far has been carried out.
    void whenSettled(std::function<void()> done);
    // Blocks until the control thread has caught up; false after timeoutMs.
    // For tests and threads other than the main thread.
    bool waitSettled(int timeoutMs);
    // "#rrggbb" sets a plain colour, a text without "#" turns mixed colours on.
    // False when no effect is selected.
    bool setColour(const QString &text);
    // Engine gain ("Db", a negative one counts as 0) and palette ("ColorTyp"),
    // kept in data.ini as "AudioParam/DB" and "AudioParam/Colortyp" and given
    // to the engine again at the next start; false unless an engine and an
    // effect exist.
    bool setDb(const QString &text);
    bool setColourScheme(const QString &text);
    quint8 speed() const { return 40; }
    quint16 effectType() const { return effectType_; }

    // Asks for one frame as soon as the draw thread is free, also in silence
    // (the idle look changed, the keyboard came back). Any thread.
    void requestFrame();

    AnalysisSnapshot snapshot() const;
    // The analysis of one packet in the open stream's format; called on the
    // capture thread, by the capture loop or by the display engine.
    uint32_t processPacket(const uint8_t *data, uint32_t frames);
    bool unchangedBlock() const { return analysis_.unchangedBlock(); }
    bool muted() const { return muted_; }

    // Start and stop the capture thread on the calling thread, which must not
    // be the main thread. A stop waits for the thread to end, up to
    // kStopWaitMs; wasRunning is set to true only when capture was running.
    void startCapture();
    void stopCapture(bool *wasRunning = nullptr);
    CaptureState captureState() const { return CaptureState(state_.load()); }
    static constexpr int kStopWaitMs = 10000;

    // The default output device changed: reopens the stream on the new one
    // and resumes capture while an effect is selected. Returns 1 (nothing
    // done) for a change within 500 ms of the last one, else 0. Called on the
    // backend's notification thread.
    long onDefaultDeviceChanged();

private:
    static MusicCapture *create();
    void construct();
    void openAtStart();
    bool openCapture();
    void logFailure() const;
    static void logStep(const StepFailure &failure);
    void startCaptureLocked();
    void stopCaptureLocked(bool *wasRunning);
    bool joinEndedThreadLocked();
    void darkenLocked();
    void applyEffectLocked();
    void captureLoop();
    void waitOutFrame();
    void waitOutClient();
    // How often the capture thread looks whether a client still drives.
    static constexpr int kClientCheckMs = 40;
    void readPacket();
    bool setReading(LoopbackBackend::ReadMode mode);
    bool mayRest();
    bool rest();
    // Returns how many packets the tick drained.
    int runEngineTick();
    void triggerDraw();
    void darkenForMute();
    bool idleFrameDue();

    std::unique_ptr<LoopbackBackend> backend_;
    CaptureHooks hooks_;
    PacketEngine *engine_ = nullptr;
    PacketAnalysis analysis_;
    StreamFormat format_;
    std::atomic<bool> muted_{false};
    bool drawOwed_ = false; // capture thread only: a fresh packet not drawn yet
    bool drewHere_ = false; // capture thread only: a frame just ended on this thread
    bool darkenedForMute_ = false; // capture thread only: the keys went dark for a mute
    bool engineStill_ = false; // capture thread only: the last tick changed nothing
    bool restFailed_ = false;  // capture thread only: the stream could not pause or resume
    std::atomic<bool> frameWanted_{false};
    std::atomic<quint16> effectType_{0};
    std::atomic<quint8> state_{Stopped};
    std::atomic<qint64> lastDeviceChange_{0};

    EffectSlot effects_;
    std::mutex controlMutex_;
    std::thread captureThread_;
    bool stuckLogged_ = false;
    // The capture thread has left its loop (under exitMutex_).
    std::mutex exitMutex_;
    std::condition_variable exited_;
    bool threadEnded_ = true;
    // Last, so that it ends first: its tasks use everything above.
    std::unique_ptr<ControlThread> control_;
};
