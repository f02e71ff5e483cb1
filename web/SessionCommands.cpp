// The page's commands about the keyboard and the effect: each is read from its
// JSON, handed to the lighting session, and its result sent back as the reply.
#include "web/WebSocketServer.h"

#include "base/DemoRun.h"
#include "base/Settings.h"
#include "effects/Sensitivity.h"
#include "lighting/KeyControl.h"
#include "lighting/LightingSession.h"
#include "lighting/QNotificationClient.h"
#include "web/CommandReplies.h"

#include <QJsonArray>
#include <QNetworkInterface>
#include <QWebSocket>
#include <cmath>

LightingSession::Reply WebSocketServer::heldReply()
{
    holdCommand();
    return [this](int code, const QString &message) {
        replyToHeldCommand(code, message);
        releaseCommand();
    };
}

void WebSocketServer::changeDevice(const QJsonObject &command)
{
    const QString stored = compactJson(storedDeviceRequest(command));
    storeSetting("default/LoadTemp", stored);
    LightingSession *session = LightingSession::instance();
    LightingSession::KeyboardChoice choice;
    const QPair<int, QString> read = LightingSession::readKeyboardRequest(command, &choice);
    if (read.first != 0) {
        sendReply(read.first, read.second);
        session->refreshKeyboard();
        return;
    }
    session->chooseKeyboard(choice, stored, heldReply());
}

void WebSocketServer::changeEffect(const QJsonObject &command)
{
    const QJsonObject data = command.value("Data").toObject();
    const QJsonValue colour = data.value("Colour");
    LightingSession::instance()->changeEffect(readInt(data.value("Mode")),
                                              isNullish(colour) ? QString() : colour.toString(),
                                              heldReply());
}

void WebSocketServer::changeParam(const QJsonObject &command)
{
    LightingSession *session = LightingSession::instance();
    const QPair<int, QString> ready = session->paramsReady();
    if (ready.first != 0)
        return sendReply(ready.first, ready.second);
    if (isNullish(command.value("Data")))
        return sendReply(6, "WebSocketServer_Parse row:152 输入josn 参数[data]异常");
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
            return sendReply(1, "ChangeParam Sensitivity 参数异常");
        if (!session->offersEffect(mode))
            return sendReply(10, "ChangeParam Sensitivity 不支持的灯效模式");
        sensitivity = int(value);
    }
    session->changeParam(mode, number("Db"), number("ColorTyp"), sensitivity);
    sendReply(0, QString());
}

void WebSocketServer::getSupportedEffects(const QJsonObject &)
{
    LightingSession *session = LightingSession::instance();
    const HidDevicePtr device = session->keyboard();
    if (!device || device->code.isEmpty() || session->supportedEffects().isEmpty())
        return sendReply(2, "未初始化 hid 对象 无法获取 律动效果模式");
    QJsonArray back;
    for (int mode : session->supportedEffects())
        back.append(mode);
    QJsonObject data;
    data.insert("Back", back);
    data.insert("BackCurrent", session->effectType());
    sendSupportedEffects(data);
}

void WebSocketServer::getPrams(const QJsonObject &)
{
    const QJsonObject data = effectStateData(LightingSession::instance()->effectType(),
                                             readAudioParams(),
                                             QNotificationClient::instance()->speed());
    sendToClient(effectStateReply(cmdId, data));
    cmdId = 0;
}

namespace {

QString hex4(quint16 v)
{
    return QString("%1").arg(v, 4, 16, QChar('0'));
}

} // namespace

// What runs now, for a page that opens while the keys are lit and for every
// change made elsewhere (the tray, another page, a keyboard coming or going).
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

QJsonObject WebSocketServer::lightingState() const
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
    data.insert("ColorTyp", params.colorType);
    data.insert("Db", params.db);
    data.insert("Effects", effects);
    data.insert("KeepLighting", session->keepLighting());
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
    return data;
}

void WebSocketServer::getState(const QJsonObject &command)
{
    // A page that asks to follow is sent every later change as a "State"
    // message; other clients only get replies to what they ask.
    if (client && command.value("Data").toObject().value("Follow").toBool())
        client->setProperty("follows", true);
    sendDataReply(lightingState());
}

void WebSocketServer::pushState()
{
    QString text;
    for (QWebSocket *socket : QList<QWebSocket *>(sockets)) {
        if (!socket->property("follows").toBool())
            continue;
        if (text.isEmpty())
            text = supportedEffectsReply(QStringLiteral("State"), 0, lightingState());
        sendTo(socket, text);
    }
}
