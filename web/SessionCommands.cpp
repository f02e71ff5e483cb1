// The page's commands about the keyboard and the effect.
#include "web/SessionCommands.h"

#include "base/AppInfo.h"
#include "base/DemoRun.h"
#include "base/Installed.h"
#include "base/Settings.h"
#include "effects/Sensitivity.h"
#include "lighting/KeyControl.h"
#include "lighting/ColourText.h"
#include "lighting/LightingSession.h"
#include "lighting/MusicCapture.h"
#include "web/CommandContext.h"
#include "web/CommandReplies.h"
#include "web/PageCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QNetworkInterface>
#include <cmath>

void changeDevice(CommandContext &context, const QJsonObject &command)
{
    const QString stored = compactJson(storedDeviceRequest(command));
    storeSetting("default/LoadTemp", stored);
    LightingSession *session = LightingSession::instance();
    LightingSession::KeyboardChoice choice;
    const QPair<int, QString> read = LightingSession::readKeyboardRequest(command, &choice);
    if (read.first != 0) {
        context.sendReply(read.first, read.second);
        session->refreshKeyboard();
        return;
    }
    session->chooseKeyboard(choice, stored, context.hold());
}

void changeEffect(CommandContext &context, const QJsonObject &command)
{
    const QJsonObject data = command.value("Data").toObject();
    const QJsonValue colour = data.value("Colour");
    const QString text = isNullish(colour) ? QString() : colour.toString();
    // An unreadable colour would be read as black and stored: refused, and
    // nothing changes. An empty one leaves the colour as it is.
    if (!isNullish(colour) && (!colour.isString() || (!text.isEmpty() && !isColourText(text))))
        return context.sendReply(1, "ChangeEffect Colour 参数异常");
    LightingSession::instance()->changeEffect(readInt(data.value("Mode")), text, context.hold());
}

void changeParam(CommandContext &context, const QJsonObject &command)
{
    LightingSession *session = LightingSession::instance();
    const QPair<int, QString> ready = session->paramsReady();
    if (ready.first != 0)
        return context.sendReply(ready.first, ready.second);
    if (isNullish(command.value("Data")))
        return context.sendReply(6, "WebSocketServer_Parse row:152 输入josn 参数[data]异常");
    const QJsonObject data = command.value("Data").toObject();
    const auto number = [&data](const char *key) {
        const QJsonValue v = data.value(key);
        return isNullish(v) ? QString() : QString::number(readInt(v));
    };
    const int mode = readInt(data.value("Mode"));
    // "Sensitivity" came after the first clients; they never send it, and
    // their replies stay as they were. A bad one changes nothing at all.
    std::optional<int> sensitivity;
    const QJsonValue sent = data.value("Sensitivity");
    if (!isNullish(sent)) {
        const double value = sent.toDouble(-1);
        if (!sent.isDouble() || value != std::floor(value) || value < kMinSensitivity ||
            value > kMaxSensitivity)
            return context.sendReply(1, "ChangeParam Sensitivity 参数异常");
        if (!session->offersEffect(mode))
            return context.sendReply(10, "ChangeParam Sensitivity 不支持的灯效模式");
        sensitivity = int(value);
    }
    session->changeParam(mode, number("Db"), number("ColorTyp"), sensitivity);
    context.sendReply(0, QString());
}

void getSupportedEffects(CommandContext &context, const QJsonObject &)
{
    LightingSession *session = LightingSession::instance();
    const KeyboardRecordPtr device = session->keyboard();
    if (!device || device->code.isEmpty() || session->supportedEffects().isEmpty())
        return context.sendReply(2, "未初始化 hid 对象 无法获取 律动效果模式");
    QJsonArray back;
    for (int mode : session->supportedEffects())
        back.append(mode);
    QJsonObject data;
    data.insert("Back", back);
    data.insert("BackCurrent", session->effectType());
    context.sendSupportedEffects(data);
}

void getEffectParams(CommandContext &context, const QJsonObject &)
{
    const QJsonObject data = effectStateData(LightingSession::instance()->effectType(),
                                             readAudioParams(),
                                             MusicCapture::instance()->speed());
    context.sendReplyText(effectStateReply(context.cmdId(), data));
}


namespace {

// The address a client on another computer is given: the first IPv4 address
// of this one that is not the loopback.
QString outsideAddress()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

// The SDK server as the page's section shows it.
QJsonObject openRgbState(const KeyControl::DoorState &door)
{
    QJsonObject o;
    o.insert("Enabled", door.enabled);
    o.insert("Port", door.port);
    o.insert("AllowOtherComputers", door.allowOtherComputers);
    o.insert("Listening", door.listening);
    o.insert("PortTaken", door.portTaken);
    o.insert("Error", door.error);
    o.insert("Address", QString("%1:%2")
                            .arg(door.allowOtherComputers ? outsideAddress() : "127.0.0.1")
                            .arg(door.port));
    o.insert("Clients", QJsonArray::fromStringList(door.clients));
    return o;
}

} // namespace

QJsonObject lightingState()
{
    LightingSession *session = LightingSession::instance();
    const LightingSession::KeyboardChoice &chosen = session->chosenKeyboard();
    QJsonValue keyboard;
    if (!chosen.code.isEmpty()) {
        QJsonObject k;
        k.insert("ConnectType", chosen.cable ? "Cable" : "Wireless");
        k.insert("Name", session->keyboardName());
        k.insert("Pid", hex4(chosen.pid));
        k.insert("Present", bool(session->keyboard()));
        k.insert("Uuid", "0x" + chosen.code);
        k.insert("Vid", hex4(chosen.vid));
        keyboard = k;
    }
    QJsonArray effects;
    for (int mode : session->supportedEffects())
        effects.append(mode);
    const int mode = session->effectType();
    const AudioParams params = readAudioParams();
    QJsonObject data;
    data.insert("Brightness", session->brightness());
    // Only in the demo, so that the page can say so; absent otherwise.
    if (isDemoRun())
        data.insert("Demo", true);
    data.insert("Colour", colourText(params));
    data.insert("ColorTyp", params.colourScheme);
    data.insert("Db", params.db);
    data.insert("Effects", effects);
    data.insert("IdleLook", idleLookState(session->idleLook()));
    data.insert("KeepLighting", session->keepLighting());
    // Where a user looks when something goes wrong, and what to name.
    data.insert("LogFile", QDir::toNativeSeparators(dataDir() + "/Log.txt"));
    data.insert("Keyboard", keyboard);
    data.insert("Mode", mode == 0 ? 180 : mode);
    if (const std::optional<int> sensitivity = session->sensitivity())
        data.insert("Sensitivity", *sensitivity);
    if (const KeyControl *keys = KeyControl::instance()) {
        // Present only while an outside client drives the keys.
        if (keys->driver() != KeyControl::Driver::Music)
            data.insert("ControlledBy", keys->ownerName().isEmpty() ? QStringLiteral("SDK client")
                                                                     : keys->ownerName());
        data.insert("OpenRgb", openRgbState(keys->doorState()));
    }
    data.insert("Version", AppInfo::kVersion);
    // Only a copy installed by the package names itself, for the page's udev
    // help; a build folder's copy leaves the key out.
    if (runsInstalled())
        data.insert("Program", QCoreApplication::applicationFilePath());
    return data;
}

void getState(CommandContext &context, const QJsonObject &command)
{
    // A page that asks to follow is sent every later change as a "State"
    // message; other clients only get replies to what they ask.
    if (command.value("Data").toObject().value("Follow").toBool())
        context.followState();
    context.sendDataReply(lightingState());
}
