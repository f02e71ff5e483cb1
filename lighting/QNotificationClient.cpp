#include "lighting/QNotificationClient.h"

#include "base/Settings.h"
#include "base/ThreadName.h"
#include "audio/CpuVendor.h"
#include "audio/PacketEngine.h"
#include "lighting/KeyControl.h"
#include "lighting/QAudionDrawThread.h"
#include "effects/QAudioEffctBass.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QSettings>
#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>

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

// The display engine's settings as the page last gave them.
const char *const kEngineGainKey = "AudioParam/DB";
const char *const kEngineColorTypeKey = "AudioParam/Colortyp";
constexpr int kEnginePaletteCount = 21;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CaptureHooks CaptureHooks::program()
{
    CaptureHooks hooks;
    hooks.createEffect = [](quint16 type) { return ::createEffect(type); };
    hooks.drawThreadBusy = [] { return QAudionDrawThread::instance()->isBusy(); };
    hooks.draw = [](std::shared_ptr<QAudioEffctBass> effect) {
        QAudionDrawThread::instance()->on_DrawKeyborad(std::move(effect));
    };
    hooks.darken = [](std::shared_ptr<QAudioEffctBass> effect) {
        QAudionDrawThread::instance()->darken(std::move(effect));
    };
    hooks.waitDrawIdle = [](int timeoutMs) {
        return QAudionDrawThread::instance()->waitIdle(timeoutMs);
    };
    hooks.engine = spectrumEngine();
    return hooks;
}

QNotificationClient *QNotificationClient::instance()
{
    static QNotificationClient *client = create();
    return client;
}

QNotificationClient *QNotificationClient::create()
{
    auto *client = new QNotificationClient(createLoopbackBackend(), CaptureHooks::program());
    QAudionDrawThread::setProgramAnalysis([client] {
        const AnalysisSnapshot snapshot = client->snapshot();
        DrawInput input;
        input.signalLevel = snapshot.signalLevel;
        input.bandCount = snapshot.bandCount;
        std::copy(std::begin(snapshot.bandLevels), std::end(snapshot.bandLevels),
                  input.bandLevels);
        return input;
    });
    return client;
}

bool QNotificationClient::probeLoopback()
{
    std::unique_ptr<LoopbackBackend> backend = createLoopbackBackend();
    const bool ok = backend->probe();
    backend->shutdown();
    g_audioAvailable = ok;
    return ok;
}

bool QNotificationClient::audioAvailable()
{
    return g_audioAvailable;
}

QNotificationClient::QNotificationClient(std::unique_ptr<LoopbackBackend> backend,
                                         CaptureHooks hooks)
    : backend_(std::move(backend)), hooks_(std::move(hooks))
{
    construct();
}

void QNotificationClient::construct()
{
    setAmdProcessor(processorNameMentionsAmd());
    engine_ = hooks_.engine;
    if (engine_) {
        engine_->reset();
        restoreEngineSettings();
    }
    controlThread_ = std::thread([this] { controlLoop(); });
    post([this] { openAtStart(); });
}

// On the control thread: talking to the sound server may take as long as the
// server does. Without a working device at start the backend keeps watching
// for one (a sound server often starts after the tray programs of a session):
// the failure is logged once, and the stream opens when the device appears.
void QNotificationClient::openAtStart()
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

QNotificationClient::~QNotificationClient()
{
    // The notification thread may be reopening the stream (and restarting
    // capture): end it first, then the control thread.
    backend_->shutdown();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        controlStopping_ = true;
    }
    queueWake_.notify_all();
    if (controlThread_.joinable())
        controlThread_.join();
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopCaptureLocked(nullptr);
    if (captureThread_.joinable() && !joinEndedThreadLocked())
        captureThread_.detach(); // stuck for good: nothing left to wait for
}

void QNotificationClient::logFailure() const
{
    logStep(backend_->lastFailure());
}

void QNotificationClient::logStep(const StepFailure &failure)
{
    writeLog(
        QString("%1 Fail %2").arg(QString::fromStdString(failure.step)).arg(failure.code, 0, 16));
}

bool QNotificationClient::openCapture()
{
    if (!backend_->hasDevice())
        return false;
    const bool ok = backend_->openCapture();
    if (!ok)
        logFailure();
    format_ = backend_->mixFormat();
    return ok;
}

void QNotificationClient::setFrameSink(std::shared_ptr<FrameSink> sink)
{
    std::lock_guard<std::mutex> lock(effectMutex_);
    frameSink_ = std::move(sink);
}

std::shared_ptr<FrameSink> QNotificationClient::frameSink() const
{
    std::lock_guard<std::mutex> lock(effectMutex_);
    return frameSink_;
}

bool QNotificationClient::hasAudioClient() const
{
    return backend_->hasAudioClient();
}

std::shared_ptr<QAudioEffctBass> QNotificationClient::currentEffect() const
{
    std::lock_guard<std::mutex> lock(effectMutex_);
    return effect_;
}

bool QNotificationClient::setEffect(int type)
{
    storeSetting("AudioParam/DefaultAudio", type);
    std::shared_ptr<QAudioEffctBass> effect =
        hooks_.createEffect ? hooks_.createEffect(quint16(type)) : nullptr;
    if (effect) {
        std::lock_guard<std::mutex> effectLock(effectMutex_);
        effect->setFrameSink(frameSink_);
    }
    effectType_ = quint16(type);
    {
        // The replaced effect lives on while a frame still draws with it.
        std::lock_guard<std::mutex> effectLock(effectMutex_);
        effect_ = effect;
    }
    post([this] { applyEffectLocked(); });
    return true;
}

// Capture runs exactly while an effect is selected; the task looks at the
// effect when it runs, so a burst of switches ends in the last one's state.
void QNotificationClient::applyEffectLocked()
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

void QNotificationClient::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        tasks_.push_back(std::move(task));
    }
    queueWake_.notify_all();
}

void QNotificationClient::whenSettled(std::function<void()> done)
{
    post([this, done = std::move(done)] {
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
    });
}

bool QNotificationClient::waitSettled(int timeoutMs)
{
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> settled = reached->get_future();
    post([reached] { reached->set_value(); });
    return settled.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void QNotificationClient::controlLoop()
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        queueWake_.wait(lock, [this] { return controlStopping_ || !tasks_.empty(); });
        if (tasks_.empty())
            return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        {
            std::lock_guard<std::mutex> control(controlMutex_);
            task();
        }
        lock.lock();
    }
}

// The keyboard keeps the last frame it was sent: once capture has ended for
// good, the effect that drew last darkens it (and tells the page), after any
// frame still under way.
void QNotificationClient::darkenLocked()
{
    std::shared_ptr<QAudioEffctBass> last;
    {
        std::lock_guard<std::mutex> lock(effectMutex_);
        last = std::move(lastDrawn_);
    }
    if (!last || !hooks_.darken)
        return;
    hooks_.darken(std::move(last));
    if (hooks_.waitDrawIdle)
        hooks_.waitDrawIdle(kDarkenWaitMs);
}

ColourChoice parseColourText(const QString &text)
{
    ColourChoice choice;
    if (!text.contains('#')) {
        choice.mixed = true;
        return choice;
    }
    QString hex = text;
    hex.remove('#');
    const int red = int(hex.mid(0, 2).toUInt(nullptr, 16));
    const int green = int(hex.mid(2, 2).toUInt(nullptr, 16));
    const int blue = int(hex.mid(4, 2).toUInt(nullptr, 16));
    choice.colour = QColor(red, green, blue);
    return choice;
}

bool QNotificationClient::setColour(const QString &text)
{
    const std::shared_ptr<QAudioEffctBass> effect = currentEffect();
    if (!effect)
        return false;
    const ColourChoice choice = parseColourText(text);
    if (!choice.mixed)
        effect->setEffectColour(choice.colour);
    effect->setMixedColour(choice.mixed);
    return true;
}

bool QNotificationClient::setDb(const QString &text)
{
    if (!engine_ || !currentEffect())
        return false;
    const int gain = std::max(0, text.toInt());
    engine_->setGain(gain);
    storeSetting(kEngineGainKey, gain);
    return true;
}

bool QNotificationClient::setColorType(const QString &text)
{
    if (!engine_ || !currentEffect())
        return false;
    const int type = text.toInt();
    engine_->setColorType(type);
    storeSetting(kEngineColorTypeKey, type);
    return true;
}

// The page's last gain and palette, kept in data.ini, outlast a restart. A
// palette number without a palette would leave the picture black, so it is
// not brought back.
void QNotificationClient::restoreEngineSettings()
{
    auto settings = openDataSettings();
    if (!settings)
        return;
    if (settings->contains(kEngineGainKey))
        engine_->setGain(std::max(0, settings->value(kEngineGainKey).toInt()));
    if (settings->contains(kEngineColorTypeKey)) {
        const int type = settings->value(kEngineColorTypeKey).toInt();
        if (type >= 0 && type < kEnginePaletteCount)
            engine_->setColorType(type);
    }
}

int QNotificationClient::runEngineTick()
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

AnalysisSnapshot QNotificationClient::snapshot() const
{
    return analysis_.snapshot();
}

uint32_t QNotificationClient::processPacket(const uint8_t *data, uint32_t frames)
{
    return analysis_.processPacket(data, frames, format_);
}

void QNotificationClient::startCapture()
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    startCaptureLocked();
}

void QNotificationClient::startCaptureLocked()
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

bool QNotificationClient::joinEndedThreadLocked()
{
    {
        std::lock_guard<std::mutex> lock(exitMutex_);
        if (!threadEnded_)
            return false;
    }
    captureThread_.join();
    return true;
}

void QNotificationClient::stopCapture(bool *wasRunning)
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopCaptureLocked(wasRunning);
}

// The wait is bounded: a capture thread that does not end is left alone (and
// logged once) rather than waited for without end; no new one starts until
// it has ended.
void QNotificationClient::stopCaptureLocked(bool *wasRunning)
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

void QNotificationClient::captureLoop()
{
    nameCurrentThread("kyrex-capture");
    if (backend_->hasAudioClient() && backend_->hasCaptureClient() && state_ == Running) {
        restFailed_ = false;
        engineStill_ = false;
        bool reading = setReading(true);
        while (state_ == Running) {
            if (hooks_.waitDrawIdle && hooks_.drawThreadBusy && hooks_.drawThreadBusy()) {
                waitOutFrame();
                continue;
            }
            if (KeyControl::clientDrives()) {
                waitOutClient();
                continue;
            }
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
            setReading(false);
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
bool QNotificationClient::setReading(bool reading)
{
    StepFailure failure;
    if (backend_->setReading(reading, failure))
        return true;
    logStep(failure);
    restFailed_ = true;
    return false;
}

// Nothing plays and the keys already show the silence (the last packet
// repeated the one before, the display engine's picture has faded out, and
// no frame is owed): nothing could change until something plays.
bool QNotificationClient::mayRest()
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
bool QNotificationClient::rest()
{
    if (!setReading(false))
        return true; // still flowing, as far as anyone knows
    while (state_ == Running && !backend_->outputPlaying())
        backend_->waitForPlaying(kRestCheckMs);
    if (state_ != Running)
        return false;
    setReading(true);
    return true;
}

// While an outside client drives the keys no music frame is drawn: the
// stream is paused as in silence, and the thread only looks every
// kClientCheckMs whether control has come back; the first packet then owes a
// frame. A stream that cannot pause is read on and its packets let go of
// unanalysed, in batches.
void QNotificationClient::waitOutClient()
{
    const bool paused = !restFailed_ && setReading(false);
    while (state_ == Running && KeyControl::clientDrives()) {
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
        setReading(true);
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
// decay and turn as far as that many passes would have.
void QNotificationClient::waitOutFrame()
{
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

void QNotificationClient::readPacket()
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

void QNotificationClient::triggerDraw()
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
    if (KeyControl::clientDrives()) {
        drawOwed_ = true;
        return;
    }
    if (hooks_.drawThreadBusy && hooks_.drawThreadBusy())
        return;
    std::shared_ptr<QAudioEffctBass> effect;
    {
        std::lock_guard<std::mutex> lock(effectMutex_);
        if (!effect_)
            return; // being stopped
        effect = effect_;
        lastDrawn_ = effect;
    }
    drawOwed_ = false;
    hooks_.draw(std::move(effect));
}

// A muted output is silence to the listener, and the keys must show it: the
// keyboard the effect drew on last is darkened once, after any frame under
// way, and no frame is drawn until the sound is back. Packets are still
// analysed meanwhile.
void QNotificationClient::darkenForMute()
{
    if (darkenedForMute_ || !hooks_.darken)
        return;
    std::shared_ptr<QAudioEffctBass> last;
    {
        std::lock_guard<std::mutex> lock(effectMutex_);
        last = lastDrawn_;
    }
    if (!last)
        return; // nothing was lit
    darkenedForMute_ = true;
    hooks_.darken(std::move(last));
}

// On the backend's notification thread. Capture follows the new device while
// an effect is selected, whether or not a thread was running at the moment
// (one may have ended for want of a stream just before).
long QNotificationClient::onDefaultDeviceChanged()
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
