// What the page's commands do: the keyboard the page works with, the effect,
// its parameters, and the state that ties them together across commands.
#include "web/WebSocketServer.h"

#include "app/AppInfo.h"
#include "app/Settings.h"
#include "app/TrayIcon.h"
#include "audio/QNotificationClient.h"
#include "device/HID_API.h"
#include "device/QAudionDrawThread.h"
#include "effects/LayoutFile.h"
#include "effects/QAudioEffctBass.h"
#include "web/CommandReplies.h"

#include <QJsonArray>
#include <QSettings>
#include <QThread>
#include <thread>

namespace {

// 180 stands for "no effect" throughout the session, so a missing effect object reports the same
// number a page sends to switch effects off.
int effectTypeNow()
{
    const auto effect = QNotificationClient::instance()->currentEffect();
    return effect ? effect->effectType() : 180;
}

// The longest a keyboard switch waits for the frame under way.
constexpr int kDrawWaitMs = 5000;

} // namespace

// True when a keyboard is selected, has a code and has a layout for that code. The leading :: is
// needed: without it the call would resolve to this member.
bool WebSocketServer::layoutExists() const
{
    const HidDevicePtr device = HID_API::GETUSBINSTANCE()->currentDevice();
    return device && !device->code.isEmpty() &&
           ::layoutExists(QString::fromLatin1(device->code));
}

// Checks the request, then takes one of three roads: already selected (43690), first set-up while
// no keyboard is ready, or a switch from one keyboard to another. A started switch also returns
// {0, empty}, but with the command held; finishSwitch() sends its reply.
QPair<int, QString> WebSocketServer::changeDevice(QJsonObject command)
{
    if (auto settings = openDataSettings()) {
        // Stored before any check, so LoadTemp also holds requests that are refused below. Load
        // changes only after a keyboard has been opened.
        settings->setValue("default/LoadTemp", compactJson(storedDeviceRequest(command)));
        saveSettings(*settings);
    }
    // Cleared up front, so a request that fails the checks below does not leave the target of an
    // earlier one behind.
    findVid = 0;
    findPid = 0;
    findCode.clear();

    if (isNullish(command.value("Data")))
        return {1, "解析参数异常 Object[Data].isNull()"};
    const QJsonObject data = command.value("Data").toObject();
    if (isNullish(data.value("Uuid")))
        return {1, "解析参数异常未发现Uuid  DataObj[Uuid].isNull()"};
    // "0x" is removed before the length test: "0x" plus 12 characters is 14 long and passes as 12.
    const QString code = data.value("Uuid").toString().remove("0x");
    if (code.size() != 12 || code == "000000000000")
        return {1, "解析参数异常未发现Uuid  12 != Code.size() || 000000000000 == Code"};
    // Checked before any device is opened, so a keyboard without a layout cannot displace the one
    // in use.
    if (!::layoutExists(code))
        return {2, "未配置该设备型号 if(!FILEEXITST(iniPath))"};
    if (isNullish(data.value("ConnectType")))
        return {1, "解析参数异常 DataObj[ConnectType].isNull()"};
    if (isNullish(data.value("Vid")) || isNullish(data.value("Pid")))
        return {1, "解析参数异常 DataObj[Vid].isNull() || DataObj[Pid].isNull()"};

    const quint16 vid = readHexId(data.value("Vid"));
    const quint16 pid = readHexId(data.value("Pid"));
    // Zero is taken as unreadable, and the request ends here with the target still cleared.
    if (vid == 0 || pid == 0)
        return {1, "解析参数异常 DataObj[Vid] || DataObj[Pid] 不是有效的十六进制数"};

    // Only the exact text "Wireless" selects wireless; any other value, or one that is not text,
    // means cable.
    const bool wireless = data.value("ConnectType").toString() == "Wireless";
    findVid = vid;
    findPid = pid;
    isCable = !wireless;
    findCode = code;

    HID_API *hid = HID_API::GETUSBINSTANCE();
    const HidDevicePtr current = hid->currentDevice();
    // The connection, both ids and the code must all match. The same keyboard over the other
    // connection is therefore not "already found" and goes on to be opened.
    if (current && isWireless(current.get()) == wireless && current->vid == findVid &&
        current->pid == findPid && QString::fromLatin1(current->code) == findCode)
        return {43690, "已经找到设备"};

    // With no keyboard ready there is no frame to wait for, so set-up and reply happen at once.
    if (!deviceReady) {
        if (!hid->initializationHids(findCode, findVid, findPid, isCable))
            return {9, "未发现设备 bool msucceed =  "
                       "GETUSBINSTANCE->initializationHids(FindCode,FIndVid,FIndPid,IsCable);"};
        if (auto settings = openDataSettings()) {
            // The request becomes the remembered one, and LoadTemp is emptied, only once
            // initialisation has succeeded.
            settings->setValue("default/Load", settings->value("default/LoadTemp").toString());
            settings->setValue("default/LoadTemp", QString());
            saveSettings(*settings);
        }
        deviceReady = true;
        return {0, QString()};
    }

    HidDevicePtr next = hid->findOpenDevice(findCode);
    if (!next)
        next = hid->openDevice(findCode, findVid, findPid, 9, isCable);
    // Frames are not held and nothing has been switched yet, so the current keyboard stays
    // selected and deviceReady stays true.
    if (!next)
        return {9, "未发现设备"};

    // The frame under way finishes on the old keyboard first. The wait is
    // done off the main thread; the command is held meanwhile and the switch
    // completes, and replies, when it is over.
    deviceReady = false;
    // Holding comes before the wait: the queue must not start another command halfway through the
    // switch, and no new frame may begin once the old one has finished.
    holdCommand();
    QAudionDrawThread *draw = QAudionDrawThread::instance();
    draw->holdFrames(true);
    // A snapshot, because findCode and isCable are members that on_HidDeviceOut() can reset while
    // the wait is running.
    const SwitchTarget target{next, current, findCode, isCable};
    std::thread([this, draw, command, target] {
        draw->waitIdle(kDrawWaitMs);
        // The worker only waits. Everything that touches the session's members is queued back to
        // this object's thread, where the other handlers run.
        QMetaObject::invokeMethod(
            this, [this, command, target] { finishSwitch(command, target); },
            Qt::QueuedConnection);
    }).detach();
    return {0, QString()};
}

// Second half of a keyboard switch, run while frames and the command are both still held. The
// order matters: device, layout, frames, reply, supported modes, and last the next command.
void WebSocketServer::finishSwitch(const QJsonObject &command, const SwitchTarget &target)
{
    if (auto settings = openDataSettings()) {
        // Load is written directly from the command here, not copied from LoadTemp as in first
        // set-up.
        settings->setValue("default/Load", compactJson(storedDeviceRequest(command)));
        saveSettings(*settings);
    }
    HID_API *hid = HID_API::GETUSBINSTANCE();
    if (target.previous)
        hid->rememberDevice(target.previous);
    hid->switchToDevice(target.next, target.code, target.cable);
    // The effect reloads its layout from the keyboard now open.
    if (const auto effect = QNotificationClient::instance()->currentEffect()) {
        // Done before frames resume, so that no frame is drawn on the new keyboard with the old
        // one's layout.
        effect->releaseLayout();
        effect->initLayout();
    }
    deviceReady = true;
    QAudionDrawThread::instance()->holdFrames(false);
    // The reply needs cmdId and cmdName, which the next command overwrites, so it must precede
    // releaseCommand(). afterChangeDevice() also comes first, so that a queued ChangeEffect is
    // checked against the new keyboard's modes.
    replyToHeldCommand(0, QString());
    afterChangeDevice();
    releaseCommand();
}

void WebSocketServer::afterChangeDevice()
{
    const HidDevicePtr device = HID_API::GETUSBINSTANCE()->currentDevice();
    TrayIcon::instance()->setToolTip(
        trayToolTip(bool(device), device ? QString::fromUtf8(device->productName) : QString()));
    // This list decides which modes changeEffect() accepts and what getSupportedEffects() returns,
    // so it has to follow the keyboard.
    if (device)
        supportedModes = supportedEffectTypes(QString::fromLatin1(device->code));
}

// All checks come before the first change, so a refused command leaves effect and colour alone.
// When several things are missing, the first check decides the code: 9, then 8, 7 and 10.
void WebSocketServer::changeEffect(const QJsonObject &command)
{
    if (!HID_API::GETUSBINSTANCE()->currentDevice())
        return sendReply(9, "WebSocketServer_Parse row:104 未发现设备");
    QNotificationClient *capture = QNotificationClient::instance();
    if (!capture->hasAudioClient())
        return sendReply(8, "WebSocketServer_Parse row:107 未发现音频设备");
    if (!layoutExists())
        return sendReply(7, "WebSocketServer_Parse row:112 没找到配置的 ini");
    const QJsonObject data = command.value("Data").toObject();
    // A missing or fractional Mode reads as 0 and is then judged by the checks below like any
    // other mode.
    const int mode = readInt(data.value("Mode"));
    if (!supportedModes.contains(mode))
        return sendReply(10, "WebSocketServer_Parse row:124 不支持的灯效模式");
    // A type the layout lists but the program cannot draw yet is not
    // supported either: answering "done" would leave the keyboard dark.
    if (mode != 180 && !canCreateEffect(quint16(mode)))
        return sendReply(10, "WebSocketServer_Parse row:124 不支持的灯效模式");

    // Sending the current mode again does not restart the effect. With 428 running, a command with
    // Mode 428 and a Colour changes just the colour and is answered at once.
    const bool switching = mode != currentMode;
    if (switching) {
        currentMode = mode;
        capture->setEffect(mode);
    }
    // "Mix" is translated to "MCOLOR", and text containing '#' is passed on as it is. Any other
    // colour, such as "red", is ignored and the command still succeeds.
    if (!isNullish(data.value("Colour"))) {
        const QString colour = data.value("Colour").toString();
        if (colour == "Mix")
            capture->setColour("MCOLOR");
        else if (colour.contains('#'))
            capture->setColour(colour);
    }
    if (!switching)
        return sendReply(0, QString());
    // The reply follows the start or stop of capture (and the darkening of
    // the keys after a stop), which the capture object does off this thread.
    holdCommand();
    // Reply first, then release: the next command in the queue would replace the id and name this
    // reply needs.
    capture->whenSettled([this] {
        replyToHeldCommand(0, QString());
        releaseCommand();
    });
}

// Audio is checked before the keyboard, the reverse of changeEffect(): with both missing this
// answers 8, where that one answers 9.
void WebSocketServer::changeParam(const QJsonObject &command)
{
    QNotificationClient *capture = QNotificationClient::instance();
    if (!capture->hasAudioClient())
        return sendReply(8, "WebSocketServer_Parse row:138 未发现音频设备");
    if (!HID_API::GETUSBINSTANCE()->currentDevice())
        return sendReply(9, "WebSocketServer_Parse row:142 未发现设备");
    if (!layoutExists())
        return sendReply(7, "WebSocketServer_Parse row:146 没找到配置的 ini");
    if (isNullish(command.value("Data")))
        return sendReply(6, "WebSocketServer_Parse row:152 输入josn 参数[data]异常");

    const QJsonObject data = command.value("Data").toObject();
    // This is the mode named in the request, not currentMode. For a mode other than 428 the values
    // are left alone and the reply is still 0. A Db of 7 is passed on as "7", one of 1.5 as "0".
    const int mode = readInt(data.value("Mode"));
    if (!isNullish(data.value("Db")) && mode == 428)
        capture->setDb(QString::number(readInt(data.value("Db"))));
    if (!isNullish(data.value("ColorTyp")) && mode == 428)
        capture->setColorType(QString::number(readInt(data.value("ColorTyp"))));
    sendReply(0, QString());
}

void WebSocketServer::getSupportedEffects(const QJsonObject &)
{
    const HidDevicePtr device = HID_API::GETUSBINSTANCE()->currentDevice();
    if (!device || device->code.isEmpty() || supportedModes.isEmpty())
        return sendReply(2, "未初始化 hid 对象 无法获取 律动效果模式");
    QJsonArray back;
    for (int mode : supportedModes)
        back.append(mode);
    QJsonObject data;
    data.insert("Back", back);
    // Taken from the effect object that exists now, not from currentMode.
    data.insert("BackCurrent", effectTypeNow());
    sendSupportedEffects(data);
}

void WebSocketServer::getPrams(const QJsonObject &)
{
    const QJsonObject data = effectStateData(effectTypeNow(), readAudioParams(),
                                             QNotificationClient::instance()->speed());
    // Goes straight to the page without sendReply(), so there is no save notice and no substitute
    // for an id of 0.
    sendToClient(effectStateReply(cmdId, data));
    cmdId = 0;
}

// Readiness and modes are cleared first and restored only for a device with the valid mark.
// Otherwise the list stays empty and getSupportedEffects() answers with code 2.
void WebSocketServer::on_HidDevicein()
{
    deviceReady = false;
    supportedModes.clear();
    const HidDevicePtr device = HID_API::GETUSBINSTANCE()->currentDevice();
    if (device && device->validMark == hid_device::kValidMark) {
        supportedModes = supportedEffectTypes(QString::fromLatin1(device->code));
        deviceReady = true;
        TrayIcon::instance()->setToolTip(trayToolTip(true, QString::fromUtf8(device->productName)));
    }
}

void WebSocketServer::on_HidDeviceOut()
{
    // Sends the next ChangeDevice down the first set-up road instead of the switch.
    deviceReady = false;
    // Keeps currentMode in step with "no effect", so that asking for the earlier effect again
    // counts as a switch and starts it.
    currentMode = 180;
    supportedModes.clear();
    findVid = 0;
    findPid = 0;
    findCode.clear();
    isCable = true;
    TrayIcon::instance()->setToolTip(trayToolTip(false));
}

// Returns the session to its state without a keyboard. setEffect(180) does not touch currentMode;
// on_HidDeviceOut() brings it to 180 as well, and both are needed for the next ChangeEffect to
// compare correctly.
void WebSocketServer::resetSession()
{
    HID_API::GETUSBINSTANCE()->clearCurrentDevice();
    QNotificationClient::instance()->setEffect(180);
    on_HidDeviceOut();
}
