#include "audio/QNotificationClient.h"

#include "app/Settings.h"
#include "audio/CpuVendor.h"
#include "audio/PacketEngine.h"
#include "device/QAudionDrawThread.h"
#include "effects/QAudioEffctBass.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QSettings>
#include <algorithm>
#include <chrono>

namespace {

std::atomic<bool> g_audioAvailable{false};
std::atomic<bool> g_amdProcessor{false};

// One device period: the longest the capture thread waits for a packet, so
// the draw trigger is evaluated at least that often.
constexpr int kPacketWaitMs = 10;
constexpr int kStopPollMs = 500;
constexpr int kStopPolls = 20;
constexpr qint64 kDeviceChangeDebounceMs = 500;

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
    return new QNotificationClient(createLoopbackBackend(), CaptureHooks::program());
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

// Without a working device at start the object stays without stream and
// engine for the whole run.
void QNotificationClient::construct()
{
    const bool probed = backend_->probe();
    g_audioAvailable = probed;
    if (!probed)
        return;
    g_amdProcessor = processorNameMentionsAmd();

    std::lock_guard<std::mutex> lock(controlMutex_);
    if (!backend_->hasDevice() &&
        !backend_->initDeviceEnumerator([this] { return onDefaultDeviceChanged(); }))
        logFailure();
    if (!backend_->hasAudioClient() || !backend_->hasCaptureClient())
        openCapture();
    engine_ = hooks_.engine;
    if (engine_) {
        engine_->reset();
        restoreEngineSettings();
        if (backend_->hasAudioClient() && backend_->hasCaptureClient())
            engine_->setSource(backend_.get());
    }
}

QNotificationClient::~QNotificationClient()
{
    // The notification thread may be reopening the stream (and restarting
    // capture): end it first.
    backend_->shutdown();
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopCaptureLocked(nullptr, false);
    if (captureThread_.joinable())
        captureThread_.join();
}

void QNotificationClient::logFailure() const
{
    const StepFailure &failure = backend_->lastFailure();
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
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (auto settings = openDataSettings())
        settings->setValue("AudioParam/DefaultAudio", type);
    std::shared_ptr<QAudioEffctBass> effect =
        hooks_.createEffect ? hooks_.createEffect(quint16(type)) : nullptr;
    effectType_ = quint16(type);
    {
        // The replaced effect lives on while a frame still draws with it.
        std::lock_guard<std::mutex> effectLock(effectMutex_);
        effect_ = effect;
    }
    if (effect)
        startCaptureLocked();
    else
        stopCaptureLocked(nullptr);
    return true;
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
    if (auto settings = openDataSettings())
        settings->setValue(kEngineGainKey, gain);
    return true;
}

bool QNotificationClient::setColorType(const QString &text)
{
    if (!engine_ || !currentEffect())
        return false;
    const int type = text.toInt();
    engine_->setColorType(type);
    if (auto settings = openDataSettings())
        settings->setValue(kEngineColorTypeKey, type);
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

void QNotificationClient::runEngineTick()
{
    const bool changed = engine_->tick(
        [this](const uint8_t *data, uint32_t frames) { processPacket(data, frames); });
    // The picture keeps changing after the packets fall silent (it fades
    // out) and between packets: every change owes the keyboard a frame, so
    // the keys end dark rather than on the last picture drawn.
    if (changed)
        drawOwed_ = true;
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
    if (captureThread_.joinable()) {
        // A thread that found no stream ended by itself; let a new one try.
        if (state_ != Stopped)
            return;
        captureThread_.join();
    }
    state_ = Running;
    captureThread_ = std::thread([this] { captureLoop(); });
}

void QNotificationClient::stopCapture(bool *wasRunning)
{
    std::lock_guard<std::mutex> lock(controlMutex_);
    stopCaptureLocked(wasRunning);
}

void QNotificationClient::stopCaptureLocked(bool *wasRunning, bool wait)
{
    if (state_ != Running)
        return;
    state_ = StopRequested;
    backend_->wake();
    for (int i = 0; wait && i < kStopPolls; ++i) {
        sleepMs(kStopPollMs);
        if (state_ == Stopped)
            break;
    }
    state_ = Stopped;
    if (captureThread_.joinable())
        captureThread_.join();
    captureThread_ = std::thread();
    if (wasRunning)
        *wasRunning = true;
}

void QNotificationClient::captureLoop()
{
    if (!backend_->hasAudioClient() || !backend_->hasCaptureClient() || state_ != Running) {
        state_ = Stopped;
        return;
    }
    backend_->setReading(true);
    while (state_ == Running) {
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
    backend_->setReading(false);
    state_ = Stopped;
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
    if ((analysis_.unchangedBlock() && !drawOwed_) || muted_ || !hooks_.draw)
        return;
    if (hooks_.drawThreadBusy && hooks_.drawThreadBusy())
        return;
    drawOwed_ = false;
    hooks_.draw(currentEffect());
}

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
    if (!backend_->selectDefaultDevice()) {
        logFailure();
        return 0;
    }
    openCapture();
    if (engine_ && backend_->hasAudioClient() && backend_->hasCaptureClient())
        engine_->setSource(backend_.get());
    if (wasRunning)
        startCaptureLocked();
    qDebug() << "Audion Device Change one ";
    return 0;
}

bool isAmdProcessor()
{
    return g_amdProcessor;
}
