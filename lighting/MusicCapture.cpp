#include "lighting/MusicCapture.h"

#include "audio/CpuVendor.h"
#include "audio/PacketEngine.h"
#include "base/Settings.h"
#include "base/ThreadName.h"
#include "effects/Effect.h"
#include "effects/IdleLook.h"
#include "lighting/ClientDrives.h"
#include "lighting/EngineSettings.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace {

std::atomic<bool> g_audioAvailable{false};

// One device period: the longest the capture thread waits for a packet, so
// the draw trigger is evaluated at least that often.
constexpr int kPacketWaitMs = 10;
// The longest the capture thread waits for a frame to end before it takes in
// the packets that came meanwhile; far inside the stream's 200 ms buffer and
// the stop wait.
constexpr int kFrameWaitMs = 50;
constexpr qint64 kDeviceChangeDebounceMs = 500;
// While nothing plays the capture thread sleeps until the backend says
// something does; the time-out only bounds the cost of a word that was lost.
constexpr int kRestCheckMs = 2000;
// A darkening frame takes one report; the wait only keeps the order of what
// the keyboard and the page see, so a stuck keyboard does not hold it long.
constexpr int kDarkenWaitMs = 2000;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

bool MusicCapture::probeLoopback()
{
    std::unique_ptr<LoopbackBackend> backend = createLoopbackBackend();
    const bool ok = backend->probe();
    backend->shutdown();
    g_audioAvailable = ok;
    return ok;
}

bool MusicCapture::audioAvailable()
{
    return g_audioAvailable;
}

MusicCapture::MusicCapture(std::unique_ptr<LoopbackBackend> backend, CaptureHooks hooks)
    : backend_(std::move(backend)), hooks_(std::move(hooks))
{
    construct();
}

void MusicCapture::construct()
{
    setAmdProcessor(processorNameMentionsAmd());
    engine_ = hooks_.engine;
    if (engine_) {
        engine_->reset();
        restoreEngineSettings(*engine_);
    }
    control_ = std::make_unique<ControlThread>(controlMutex_);
    control_->post([this] { openAtStart(); });
}

// On the control thread: talking to the sound server may take as long as the
// server does. Without a working device at start the backend keeps watching
// for one (a sound server often starts after the tray programs of a session):
// the failure is logged once, and the stream opens when the device appears.
void MusicCapture::openAtStart()
{
    g_audioAvailable = backend_->probe();
    if (!backend_->hasDevice() &&
        !backend_->initDeviceEnumerator([this] { return onDefaultDeviceChanged(); }))
        logFailure();
    if (!backend_->hasAudioClient() || !backend_->hasCaptureClient())
        openCapture();
    if (engine_ && backend_->hasAudioClient() && backend_->hasCaptureClient())
        engine_->setSource(backend_.get());
}

MusicCapture::~MusicCapture()
{
    // The notification thread may be reopening the stream (and restarting
    // capture): end it first, then the control thread.
    backend_->shutdown();
    control_.reset();
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopCaptureLocked(nullptr);
    if (captureThread_.joinable() && !joinEndedThreadLocked())
        captureThread_.detach(); // stuck for good: nothing left to wait for
}

void MusicCapture::logFailure() const
{
    logStep(backend_->lastFailure());
}

void MusicCapture::logStep(const StepFailure &failure)
{
    writeLog(
        QString("%1 Fail %2").arg(QString::fromStdString(failure.step)).arg(failure.code, 0, 16));
}

bool MusicCapture::openCapture()
{
    if (!backend_->hasDevice())
        return false;
    const bool ok = backend_->openCapture();
    if (!ok)
        logFailure();
    format_ = backend_->mixFormat();
    return ok;
}

void MusicCapture::setFrameSink(std::shared_ptr<FrameSink> sink)
{
    effects_.setFrameSink(std::move(sink));
}

std::shared_ptr<FrameSink> MusicCapture::frameSink() const
{
    return effects_.frameSink();
}

bool MusicCapture::hasAudioClient() const
{
    return backend_->hasAudioClient();
}

std::shared_ptr<Effect> MusicCapture::currentEffect() const
{
    return effects_.current();
}

bool MusicCapture::setEffect(int type)
{
    storeSetting("AudioParam/DefaultAudio", type);
    effectType_ = quint16(type);
    effects_.replace(hooks_.createEffect ? hooks_.createEffect(quint16(type)) : nullptr);
    control_->post([this] { applyEffectLocked(); });
    return true;
}

// Capture runs exactly while an effect is selected; the task looks at the
// effect when it runs, so a burst of switches ends in the last one's state.
void MusicCapture::applyEffectLocked()
{
    if (currentEffect()) {
        startCaptureLocked();
        return;
    }
    bool wasRunning = false;
    stopCaptureLocked(&wasRunning);
    if (wasRunning)
        darkenLocked();
}

void MusicCapture::whenSettled(std::function<void()> done)
{
    control_->whenSettled(this, std::move(done));
}

bool MusicCapture::waitSettled(int timeoutMs)
{
    return control_->waitSettled(timeoutMs);
}

// The keyboard keeps the last frame it was sent: once capture has ended for
// good, the effect that drew last darkens it (and tells the page), after any
// frame still under way.
void MusicCapture::darkenLocked()
{
    std::shared_ptr<Effect> last = effects_.releaseLastDrawn();
    if (!last || !hooks_.darken)
        return;
    hooks_.darken(std::move(last));
    if (hooks_.waitDrawIdle)
        hooks_.waitDrawIdle(kDarkenWaitMs);
}

bool MusicCapture::setColour(const QString &text)
{
    const std::shared_ptr<Effect> effect = currentEffect();
    if (!effect)
        return false;
    const ColourChoice choice = parseColourText(text);
    if (!choice.mixed)
        effect->setEffectColour(choice.colour);
    effect->setMixedColour(choice.mixed);
    return true;
}

bool MusicCapture::setDb(const QString &text)
{
    if (!engine_ || !currentEffect())
        return false;
    setEngineGain(*engine_, text);
    return true;
}

bool MusicCapture::setColourScheme(const QString &text)
{
    if (!engine_ || !currentEffect())
        return false;
    setEngineColourScheme(*engine_, text);
    return true;
}

int MusicCapture::runEngineTick()
{
    int packets = 0;
    const bool changed = engine_->tick([this, &packets](const uint8_t *data, uint32_t frames) {
        processPacket(data, frames);
        ++packets;
    });
    // The picture keeps changing after the packets fall silent (it fades
    // out) and between packets: every change owes the keyboard a frame, so
    // the keys end dark rather than on the last picture drawn.
    if (changed)
        drawOwed_ = true;
    engineStill_ = !changed;
    return packets;
}

AnalysisSnapshot MusicCapture::snapshot() const
{
    return analysis_.snapshot();
}

// The analysis reads a block of `frames` bytes (an eighth of a stereo float
// packet). It is taken from the packet's end, its newest sound, starting on a
// whole frame: a sound that starts anywhere in the packet is seen in that
// packet rather than a whole packet later, and the block is the same size and
// kind as at the start.
uint32_t MusicCapture::processPacket(const uint8_t *data, uint32_t frames)
{
    return analysis_.processPacket(data + newestBlockOffset(frames, format_.blockAlign), frames,
                                   format_);
}

void MusicCapture::startCapture()
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    startCaptureLocked();
}

void MusicCapture::startCaptureLocked()
{
    // A thread that found no stream ended by itself; let a new one try. One
    // that is still running (or stuck) stays the only reader.
    if (captureThread_.joinable() && !joinEndedThreadLocked())
        return;
    state_ = Running;
    {
        std::lock_guard<std::mutex> lock(exitMutex_);
        threadEnded_ = false;
    }
    captureThread_ = std::thread([this] { captureLoop(); });
}

bool MusicCapture::joinEndedThreadLocked()
{
    {
        std::lock_guard<std::mutex> lock(exitMutex_);
        if (!threadEnded_)
            return false;
    }
    captureThread_.join();
    return true;
}

void MusicCapture::stopCapture(bool *wasRunning)
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopCaptureLocked(wasRunning);
}

// The wait is bounded: a capture thread that does not end is left alone (and
// logged once) rather than waited for without end; no new one starts until
// it has ended.
void MusicCapture::stopCaptureLocked(bool *wasRunning)
{
    if (state_ != Running)
        return;
    state_ = StopRequested;
    backend_->wake();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(exitMutex_);
        ended = exited_.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                 [this] { return threadEnded_; });
    }
    state_ = Stopped;
    if (ended && captureThread_.joinable())
        captureThread_.join();
    else if (!ended && !stuckLogged_) {
        stuckLogged_ = true;
        writeLog("Capture thread does not stop");
    }
    if (wasRunning)
        *wasRunning = true;
}

void MusicCapture::captureLoop()
{
    nameCurrentThread("kyrex-capture");
    if (backend_->hasAudioClient() && backend_->hasCaptureClient() && state_ == Running) {
        restFailed_ = false;
        engineStill_ = false;
        drewHere_ = false;
        // The keys show what capture finds from its first packet on, silence
        // included: a start with nothing playing shows the idle look at once
        // instead of whatever the keyboard kept from before.
        drawOwed_ = true;
        bool reading = setReading(LoopbackBackend::ReadMode::Read);
        while (state_ == Running) {
            if (drewHere_ ||
                (hooks_.waitDrawIdle && hooks_.drawThreadBusy && hooks_.drawThreadBusy())) {
                waitOutFrame();
                continue;
            }
            if (clientDrivesKeys()) {
                waitOutClient();
                continue;
            }
            if (idleFrameDue())
                drawOwed_ = true;
            if (mayRest()) {
                reading = rest();
                continue;
            }
            const bool packetWaiting = backend_->waitForPacket(kPacketWaitMs);
            if (state_ != Running)
                break;
            if (effectType_ == kEngineEffect && engine_)
                runEngineTick();
            else if (packetWaiting)
                readPacket();
            muted_ = backend_->isMuted();
            triggerDraw();
        }
        if (reading)
            setReading(LoopbackBackend::ReadMode::Pause);
    }
    state_ = Stopped;
    {
        std::lock_guard<std::mutex> lock(exitMutex_);
        threadEnded_ = true;
    }
    exited_.notify_all();
}

// A stream that cannot be paused or resumed is being reopened by the backend;
// this thread reads on until that stops it, and does not try to rest again.
bool MusicCapture::setReading(LoopbackBackend::ReadMode mode)
{
    StepFailure failure;
    if (backend_->setReading(mode, failure))
        return true;
    logStep(failure);
    restFailed_ = true;
    return false;
}

// Nothing plays and the keys already show the silence (the last packet
// repeated the one before, the display engine's picture has faded out, and
// no frame is owed): nothing could change until something plays.
bool MusicCapture::mayRest()
{
    if (restFailed_ || drawOwed_ || backend_->outputPlaying())
        return false;
    if (effectType_ == kEngineEffect && engine_)
        return engineStill_;
    return analysis_.unchangedBlock();
}

// The stream is paused until the sound server says something plays (or a stop
// is asked for): silence costs neither this process nor the server a
// wake-up. Returns whether the stream is read again.
bool MusicCapture::rest()
{
    if (!setReading(LoopbackBackend::ReadMode::Rest))
        return true; // still flowing, as far as anyone knows
    while (state_ == Running && !backend_->outputPlaying()) {
        const bool breathing = idleLook().kind == IdleLook::Breathing;
        backend_->waitForPlaying(breathing ? kBreathStepMs : kRestCheckMs);
        // The idle look is drawn from the silence the analysis still holds;
        // the stream stays paused.
        if (state_ == Running && !backend_->outputPlaying() && idleFrameDue()) {
            drawOwed_ = true;
            if (hooks_.waitDrawIdle)
                hooks_.waitDrawIdle(kFrameWaitMs);
            triggerDraw();
        }
    }
    if (state_ != Running) {
        // Stopped while resting: paused as any stop leaves it.
        setReading(LoopbackBackend::ReadMode::Pause);
        return false;
    }
    setReading(LoopbackBackend::ReadMode::Read);
    return true;
}

// While an outside client drives the keys no music frame is drawn: the
// stream is paused as in silence, and the thread only looks every
// kClientCheckMs whether control has come back; the first packet then owes a
// frame. A stream that cannot pause is read on and its packets let go of
// unanalysed, in batches.
void MusicCapture::waitOutClient()
{
    const bool paused = !restFailed_ && setReading(LoopbackBackend::ReadMode::Pause);
    while (state_ == Running && clientDrivesKeys()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kClientCheckMs));
        if (paused)
            continue;
        const uint8_t *data = nullptr;
        uint32_t frames = 0;
        while (state_ == Running && backend_->waitForPacket(0))
            if (backend_->getBuffer(data, frames) && frames != 0)
                backend_->releaseBuffer(frames);
    }
    if (paused && state_ == Running)
        setReading(LoopbackBackend::ReadMode::Read);
    muted_ = backend_->isMuted();
    drawOwed_ = true;
}

// While a frame is being drawn no other can start, so the packets that come
// meanwhile need no pass of their own: the thread sleeps until the frame ends
// (or a stop is asked for), then analyses every packet that came, in order, and
// starts the next frame at once when one is owed. One wake-up per frame
// instead of one per packet, and the draw thread is restarted as soon as it has
// finished. The display engine gets one tick per packet that came, as if each
// had had its pass: the first drains them all, the others let the picture
// decay and turn as far as that many passes would have. A frame this thread
// drew itself has ended already: the packets of its pause are taken in at once.
void MusicCapture::waitOutFrame()
{
    if (!std::exchange(drewHere_, false) && hooks_.waitDrawIdle)
        hooks_.waitDrawIdle(kFrameWaitMs);
    if (effectType_ == kEngineEffect && engine_) {
        int ticks = 0;
        int packets = 0;
        while (state_ == Running && backend_->waitForPacket(0)) {
            packets += runEngineTick();
            ++ticks;
        }
        for (; state_ == Running && ticks < packets; ++ticks)
            packets += runEngineTick();
    } else {
        while (state_ == Running && backend_->waitForPacket(0))
            readPacket();
    }
    if (state_ != Running)
        return;
    muted_ = backend_->isMuted();
    triggerDraw();
}

void MusicCapture::readPacket()
{
    const uint8_t *data = nullptr;
    uint32_t frames = 0;
    if (!backend_->getBuffer(data, frames) || frames == 0)
        return;
    processPacket(data, frames);
    backend_->releaseBuffer(frames);
    // A fresh packet owes the keyboard one frame even when the next packet
    // repeats it: otherwise the first silent packet, arriving while a frame
    // is still being sent, would leave the keys lit for the whole silence.
    if (!analysis_.unchangedBlock())
        drawOwed_ = true;
}

void MusicCapture::triggerDraw()
{
    if (muted_) {
        darkenForMute();
        return;
    }
    darkenedForMute_ = false;
    if ((analysis_.unchangedBlock() && !drawOwed_) || !hooks_.draw)
        return;
    // An outside client drives the keys: the draw thread is not woken for
    // frames it would not paint; the frame owed is drawn when control returns.
    if (clientDrivesKeys()) {
        drawOwed_ = true;
        return;
    }
    if (hooks_.drawThreadBusy && hooks_.drawThreadBusy())
        return;
    std::shared_ptr<Effect> effect = effects_.takeForFrame();
    if (!effect)
        return; // being stopped
    drawOwed_ = false;
    if (hooks_.drawHere && hooks_.drawHere(effect)) {
        drewHere_ = true;
        return;
    }
    hooks_.draw(std::move(effect));
}

void MusicCapture::requestFrame()
{
    frameWanted_ = true;
    backend_->wake();
}

// A frame is owed in silence when one was asked for, or when the keys breathe
// and the last breath was drawn a step ago.
bool MusicCapture::idleFrameDue()
{
    if (frameWanted_.exchange(false))
        return true;
    const std::shared_ptr<Effect> last = effects_.lastDrawn();
    if (!last || !last->showsIdle() || idleLook().kind != IdleLook::Breathing)
        return false;
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return now - last->idlePaintedAtMs() >= kBreathStepMs;
}

// A muted output is silence to the listener, and the keys must show it: the
// keyboard the effect drew on last is darkened once, after any frame under
// way, and no frame is drawn until the sound is back. Packets are still
// analysed meanwhile.
void MusicCapture::darkenForMute()
{
    if (darkenedForMute_ || !hooks_.darken)
        return;
    std::shared_ptr<Effect> last = effects_.lastDrawn();
    if (!last)
        return; // nothing was lit
    darkenedForMute_ = true;
    hooks_.darken(std::move(last));
}

// On the backend's notification thread. Capture follows the new device while
// an effect is selected, whether or not a thread was running at the moment
// (one may have ended for want of a stream just before).
long MusicCapture::onDefaultDeviceChanged()
{
    // One change of the default device can arrive as several notifications.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const quint64 elapsed = quint64(now - lastDeviceChange_.exchange(now));
    if (elapsed < quint64(kDeviceChangeDebounceMs))
        return 1;
    sleepMs(100);

    std::lock_guard<std::mutex> lock(controlMutex_);
    bool wasRunning = false;
    const qint64 stopStart = QDateTime::currentMSecsSinceEpoch();
    stopCaptureLocked(&wasRunning);
    lastDeviceChange_ += QDateTime::currentMSecsSinceEpoch() - stopStart;

    if (engine_)
        engine_->setSource(nullptr);
    backend_->closeCapture();
    const bool selected = backend_->selectDefaultDevice();
    if (!selected)
        logFailure();
    else
        openCapture();
    const bool open = backend_->hasAudioClient() && backend_->hasCaptureClient();
    if (engine_ && open)
        engine_->setSource(backend_.get());
    if (open && currentEffect())
        startCaptureLocked();
    else if (wasRunning)
        darkenLocked(); // the music is gone with its device
    if (selected)
        qDebug() << "Audion Device Change one ";
    return 0;
}
