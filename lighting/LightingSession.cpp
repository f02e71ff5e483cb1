#include "lighting/LightingSession.h"

#include "base/Settings.h"
#include "device/KeyboardAccess.h"
#include "effects/Brightness.h"
#include "effects/LayoutFile.h"
#include "effects/Effect.h"
#include "effects/Sensitivity.h"
#include "lighting/DrawThread.h"
#include "lighting/MusicCapture.h"
#include "lighting/KeyControl.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <atomic>
#include <thread>

namespace {

LightingSession *g_session = nullptr;

// The longest a keyboard switch waits for the frame under way.
constexpr int kDrawWaitMs = 5000;

const char *const kKeepLightingKey = "AudioParam/KeepLighting";
const char *const kEffectKey = "AudioParam/DefaultAudio";

// "AudioParam/KeepLighting": on unless it says false; anything that is not a
// boolean is logged and read as on.
bool readKeepLighting()
{
    auto settings = openDataSettings();
    if (!settings || !settings->contains(kKeepLightingKey))
        return true;
    const QString text = settings->value(kKeepLightingKey).toString().trimmed().toLower();
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    writeLog("AudioParam/KeepLighting 不是布尔值, 按 true 处理: " + text.left(40));
    return true;
}

} // namespace

// 0 would match every device and send the code exchange to every vendor's
// keyboards, so it stands for "not an identifier".
quint16 readHexId(const QJsonValue &v)
{
    static const QRegularExpression hex("^(0[xX])?[0-9A-Fa-f]+$");
    const QString text = v.toString();
    if (!v.isString() || !hex.match(text).hasMatch())
        return 0;
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok, 16);
    return ok && n <= 0xFFFF ? quint16(n) : 0;
}

namespace {

bool absent(const QJsonValue &v)
{
    return v.isNull() || v.isUndefined();
}

} // namespace

LightingSession::LightingSession(QObject *parent) : QObject(parent)
{
    g_session = this;
    keepLighting_ = readKeepLighting();
}

QPair<int, QString> LightingSession::readKeyboardRequest(const QJsonObject &command,
                                                         KeyboardChoice *choice)
{
    if (absent(command.value("Data")))
        return {1, "解析参数异常 Object[Data].isNull()"};
    const QJsonObject data = command.value("Data").toObject();
    if (absent(data.value("Uuid")))
        return {1, "解析参数异常未发现Uuid  DataObj[Uuid].isNull()"};
    const QString code = data.value("Uuid").toString().remove("0x");
    if (code.size() != 12 || code == "000000000000")
        return {1, "解析参数异常未发现Uuid  12 != Code.size() || 000000000000 == Code"};
    if (!::layoutExists(code))
        return {2, "未配置该设备型号 if(!FILEEXITST(iniPath))"};
    if (absent(data.value("ConnectType")))
        return {1, "解析参数异常 DataObj[ConnectType].isNull()"};
    if (absent(data.value("Vid")) || absent(data.value("Pid")))
        return {1, "解析参数异常 DataObj[Vid].isNull() || DataObj[Pid].isNull()"};
    const quint16 vid = readHexId(data.value("Vid"));
    const quint16 pid = readHexId(data.value("Pid"));
    if (vid == 0 || pid == 0)
        return {1, "解析参数异常 DataObj[Vid] || DataObj[Pid] 不是有效的十六进制数"};
    choice->code = code;
    choice->vid = vid;
    choice->pid = pid;
    choice->cable = data.value("ConnectType").toString() != "Wireless";
    return {0, QString()};
}

LightingSession::~LightingSession()
{
    if (g_session == this)
        g_session = nullptr;
}

LightingSession *LightingSession::instance()
{
    return g_session;
}

KeyboardRecordPtr LightingSession::keyboard() const
{
    KeyboardAccess *hid = KeyboardAccess::instance();
    return hid ? hid->currentDevice() : nullptr;
}

int LightingSession::effectType() const
{
    const auto effect = MusicCapture::instance()->currentEffect();
    return effect ? effect->effectType() : 180;
}

bool LightingSession::layoutExists() const
{
    const KeyboardRecordPtr device = keyboard();
    return device && !device->code.isEmpty() && ::layoutExists(QString::fromLatin1(device->code));
}

void LightingSession::chooseKeyboard(const KeyboardChoice &choice, const QString &storedRequest,
                                     Reply reply)
{
    KeyboardAccess *hid = KeyboardAccess::instance();
    const KeyboardRecordPtr current = hid->currentDevice();
    const auto answer = [this, &reply](int code, const QString &message) {
        refreshKeyboard();
        reply(code, message);
    };
    if (current && isWireless(current.get()) == !choice.cable && current->vid == choice.vid &&
        current->pid == choice.pid && QString::fromLatin1(current->code) == choice.code)
        return answer(43690, "已经找到设备");

    if (!deviceReady) {
        if (!hid->openKeyboard(choice.code, choice.vid, choice.pid, choice.cable))
            return answer(9, "未发现设备 bool msucceed =  "
                             "GETUSBINSTANCE->initializationHids(FindCode,FIndVid,FIndPid,IsCable);");
        if (auto settings = openDataSettings()) {
            settings->setValue("default/Load", settings->value("default/LoadTemp").toString());
            settings->setValue("default/LoadTemp", QString());
            saveSettings(*settings);
        }
        deviceReady = true;
        chosen_ = choice;
        return answer(0, QString());
    }

    KeyboardRecordPtr next = hid->findOpenDevice(choice.code);
    if (!next)
        next = hid->openDevice(choice.code, choice.vid, choice.pid, 9, choice.cable);
    if (!next)
        return answer(9, "未发现设备");

    // The frame under way finishes on the old keyboard first. The wait is
    // done off the main thread; the switch completes, and replies, when it is
    // over.
    deviceReady = false;
    DrawThread *draw = DrawThread::instance();
    draw->holdFrames(true);
    chosen_ = choice;
    const SwitchTarget target{next, current, choice.code, choice.cable};
    std::thread([this, draw, storedRequest, target, reply] {
        draw->waitIdle(kDrawWaitMs);
        QMetaObject::invokeMethod(
            this, [this, storedRequest, target, reply] { finishSwitch(storedRequest, target, reply); },
            Qt::QueuedConnection);
    }).detach();
}

void LightingSession::finishSwitch(const QString &storedRequest, const SwitchTarget &target,
                                   const Reply &reply)
{
    if (auto settings = openDataSettings()) {
        settings->setValue("default/Load", storedRequest);
        saveSettings(*settings);
    }
    KeyboardAccess *hid = KeyboardAccess::instance();
    if (target.previous)
        hid->rememberDevice(target.previous);
    hid->switchToDevice(target.next, target.code, target.cable);
    // The effect reloads its layout from the keyboard now open.
    if (const auto effect = MusicCapture::instance()->currentEffect()) {
        effect->releaseLayout();
        effect->initLayout();
    }
    deviceReady = true;
    DrawThread::instance()->holdFrames(false);
    refreshKeyboard();
    reply(0, QString());
}

void LightingSession::refreshKeyboard()
{
    const KeyboardRecordPtr device = keyboard();
    if (device)
        supportedModes = supportedEffectTypes(QString::fromLatin1(device->code));
    announceKeyboard();
}

void LightingSession::announceKeyboard()
{
    emit keyboardChanged();
    emit changed();
}

void LightingSession::changeEffect(int mode, const QString &colour, Reply reply)
{
    // Choosing an effect takes the keys back from an outside client.
    if (KeyControl *control = KeyControl::instance())
        control->release();
    changeEffect(mode, colour, std::move(reply), false);
}

void LightingSession::changeEffect(int mode, const QString &colour, Reply reply,
                                   bool streamSettled)
{
    if (!keyboard())
        return reply(9, "WebSocketServer_Parse row:104 未发现设备");
    MusicCapture *capture = MusicCapture::instance();
    // A stream that is being opened (at start, or again after the default
    // output changed) is waited for, not taken for a missing device.
    if (!capture->hasAudioClient() && !streamSettled)
        return capture->whenSettled(
            [this, mode, colour, reply] { changeEffect(mode, colour, reply, true); });
    if (!capture->hasAudioClient())
        return reply(8, "WebSocketServer_Parse row:107 未发现音频设备");
    if (!layoutExists())
        return reply(7, "WebSocketServer_Parse row:112 没找到配置的 ini");
    if (!supportedModes.contains(mode))
        return reply(10, "WebSocketServer_Parse row:124 不支持的灯效模式");
    // A type the layout lists but the program cannot draw yet is not
    // supported either: answering "done" would leave the keyboard dark.
    if (mode != 180 && !canCreateEffect(quint16(mode)))
        return reply(10, "WebSocketServer_Parse row:124 不支持的灯效模式");

    // The effect running is the capture object's: after a keyboard came
    // back it still runs, and Off must stop it.
    const bool switching = mode != effectType();
    if (switching) {
        pendingEffect_ = 0;
        capture->setEffect(mode);
    }
    // An empty colour leaves the effect's as it is; "Mix" has no "#" and
    // so turns mixed colours on.
    if (colour == "Mix" || colour.contains('#')) {
        capture->setColour(colour);
        storeColour(colour);
    }
    emit changed();
    if (!switching)
        return reply(0, QString());
    // The reply follows the start or stop of capture (and the darkening of
    // the keys after a stop), which the capture object does off this thread.
    capture->whenSettled([reply] { reply(0, QString()); });
}

QPair<int, QString> LightingSession::paramsReady() const
{
    if (!MusicCapture::instance()->hasAudioClient())
        return {8, "WebSocketServer_Parse row:138 未发现音频设备"};
    if (!keyboard())
        return {9, "WebSocketServer_Parse row:142 未发现设备"};
    if (!layoutExists())
        return {7, "WebSocketServer_Parse row:146 没找到配置的 ini"};
    return {0, QString()};
}

void LightingSession::changeParam(int mode, const QString &db, const QString &colourScheme,
                                  std::optional<int> sensitivity)
{
    MusicCapture *capture = MusicCapture::instance();
    if (!db.isEmpty() && mode == 428)
        capture->setDb(db);
    if (!colourScheme.isEmpty() && mode == 428)
        capture->setColourScheme(colourScheme);
    if (sensitivity) {
        // Kept under the type the effect draws as, so 175 shares 172's.
        const int drawn = drawnEffectType(quint16(mode));
        storeSensitivity(drawn, *sensitivity);
        const auto effect = capture->currentEffect();
        if (effect && effect->effectType() == drawn)
            effect->setSensitivity(*sensitivity);
    }
    emit changed();
}

bool LightingSession::offersEffect(int type) const
{
    return type != 180 && supportedModes.contains(type) && canCreateEffect(quint16(type));
}

std::optional<int> LightingSession::sensitivity() const
{
    const auto effect = MusicCapture::instance()->currentEffect();
    if (!effect)
        return std::nullopt;
    return effect->sensitivity();
}

void LightingSession::onKeyboardArrived()
{
    deviceReady = false;
    supportedModes.clear();
    const KeyboardRecordPtr device = keyboard();
    if (device && device->validMark == KeyboardRecord::kValidMark) {
        supportedModes = supportedEffectTypes(QString::fromLatin1(device->code));
        deviceReady = true;
    }
    announceKeyboard();
    if (deviceReady) {
        startPendingEffect();
        // The keys show what the effect shows, silence included, at once.
        MusicCapture::instance()->requestFrame();
    }
}

// The effect goes on running while its keyboard is away (nothing is drawn
// without one), so that it lights again as soon as the keyboard is back.
void LightingSession::onKeyboardRemoved()
{
    deviceReady = false;
    supportedModes.clear();
    announceKeyboard();
}

void LightingSession::pageLeft()
{
    if (keepLighting_)
        return;
    KeyboardAccess::instance()->clearCurrentDevice();
    MusicCapture::instance()->setEffect(180);
    chosen_ = KeyboardChoice();
    pendingEffect_ = 0;
    onKeyboardRemoved(); // announces the change
}

void LightingSession::restoreSaved()
{
    if (!keepLighting_)
        return;
    auto settings = openDataSettings();
    if (!settings)
        return;
    // Unquoted, the request's commas make the settings store read a list
    // (and drop its quotes): there is no request left to read in it.
    const QVariant stored = settings->value("default/Load");
    const bool listed = stored.type() == QVariant::StringList;
    const QString load = listed ? QString() : stored.toString();
    bool typeRead = true;
    int type = settings->contains(kEffectKey) ? savedInt(*settings, kEffectKey, &typeRead) : 180;
    if (!typeRead) {
        // The keyboard still comes back; only the effect is left to the page.
        logUnusableSetting(kEffectKey, "180", settings->value(kEffectKey));
        type = 180;
    }
    settings.reset();
    if (listed) {
        writeLog("启动时无法恢复保存的键盘 default/Load: 不是一段带引号的 JSON 文本");
        return;
    }
    if (load.isEmpty())
        return; // nothing chosen yet
    KeyboardChoice choice;
    const QJsonObject command = QJsonDocument::fromJson(load.toUtf8()).object();
    const QPair<int, QString> read = readKeyboardRequest(command, &choice);
    if (read.first != 0) {
        writeLog("启动时无法恢复保存的键盘 default/Load: " + read.second);
        return;
    }
    const QList<int> offered = supportedEffectTypes(choice.code);
    if (type != 180 && (!offered.contains(type) || !canCreateEffect(quint16(type)))) {
        writeLog(QString("启动时无法恢复保存的灯效 %1=%2: 键盘型号 %3 不支持")
                     .arg(kEffectKey)
                     .arg(type)
                     .arg(choice.code));
        pendingEffect_ = 0;
    } else {
        pendingEffect_ = type == 180 ? 0 : type;
    }
    chosen_ = choice;
    if (!KeyboardAccess::instance()->openKeyboard(choice.code, choice.vid, choice.pid,
                                                       choice.cable)) {
        // Followed by hot-plug: the keyboard lights when it is plugged in.
        writeLog("启动时保存的键盘未连接 插入后点亮: " + choice.code);
        emit changed();
        return;
    }
    deviceReady = true;
    refreshKeyboard();
    startPendingEffect();
}

void LightingSession::startPendingEffect()
{
    const int type = std::exchange(pendingEffect_, 0);
    if (type == 0 || !supportedModes.contains(type) || type == effectType())
        return;
    MusicCapture *capture = MusicCapture::instance();
    capture->setEffect(type);
    // "Mix" has no "#": mixed colours.
    capture->setColour(colourText(readAudioParams()));
    emit changed();
}

// Both keys in one write of data.ini.
void LightingSession::storeColour(const QString &colour)
{
    auto settings = openDataSettings();
    if (!settings)
        return;
    const ColourChoice choice = parseColourText(colour);
    settings->setValue("AudioParam/MColour", choice.mixed);
    if (!choice.mixed)
        settings->setValue("AudioParam/LabelColorMap", QString("%1,%2,%3")
                                                           .arg(choice.colour.red())
                                                           .arg(choice.colour.green())
                                                           .arg(choice.colour.blue()));
    saveSettings(*settings);
}

// The colour chosen last goes with an effect picked from the tray.
void LightingSession::selectEffect(int type, Reply reply)
{
    if (!reply)
        reply = [](int, const QString &) {};
    changeEffect(type, colourText(readAudioParams()), std::move(reply));
}

int LightingSession::brightness() const
{
    return frameBrightness();
}

int LightingSession::setBrightness(int percent)
{
    const int before = frameBrightness();
    const int now = setFrameBrightness(percent);
    if (now != before)
        emit changed();
    return now;
}

IdleLook LightingSession::idleLook() const
{
    return ::idleLook();
}

void LightingSession::setIdleLook(const IdleLook &look)
{
    const IdleLook before = ::idleLook();
    ::setIdleLook(look);
    if (before == ::idleLook())
        return;
    MusicCapture::instance()->requestFrame();
    emit changed();
}

namespace {

// The dark frame of the end: a job of its own, so it reaches the keyboard in
// use whether or not an effect ever drew on it.
class ExitDarkening : public DrawJob
{
public:
    explicit ExitDarkening(KeyboardRecordPtr record) : record_(std::move(record)) {}
    bool isDrawable() const override { return true; }
    int effectType() override { return 180; }
    void drawFrame(const float *, quint8, KeyboardRecord *, float) override {}
    void holdDevice(const KeyboardRecordPtr &) override {}
    void clearKeyboard() override
    {
        if (isWireless(record_.get())) {
            writeWirelessClearReport(record_.get());
            return;
        }
        uint8_t dark[kFrameSize] = {};
        writeFrameReports(record_.get(), dark, isAmdProcessor());
    }

private:
    KeyboardRecordPtr record_;
};

} // namespace

bool LightingSession::darkenForExit(int timeoutMs)
{
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return true;
    DrawThread *draw = DrawThread::instance();
    draw->holdFrames(true);
    KeyboardAccess *hid = KeyboardAccess::instance();
    KeyboardRecordPtr record = hid ? hid->currentDevice() : nullptr;
    if (!record)
        return true;
    draw->darken(std::make_shared<ExitDarkening>(std::move(record)));
    return draw->waitIdle(timeoutMs);
}

void LightingSession::setKeepLighting(bool on)
{
    if (on == keepLighting_)
        return;
    keepLighting_ = on;
    storeSetting(kKeepLightingKey, on);
    emit changed();
}

QString LightingSession::keyboardName() const
{
    const KeyboardRecordPtr device = keyboard();
    return device ? QString::fromUtf8(device->productName) : QString();
}
