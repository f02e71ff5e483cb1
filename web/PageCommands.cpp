// The configuration page's own commands: which keyboards are plugged in (and,
// on request, which model each one is), which models the program has layouts
// for, a model's key layout for the live view, the lighting status for the
// level meter, and the brightness. Their replies have the shape of the
// supported-effects reply.
#include "web/PageCommands.h"

#include "lighting/MusicCapture.h"
#include "device/KeyboardAccess.h"
#include "effects/Brightness.h"
#include "effects/IdleLook.h"
#include "effects/LayoutFile.h"
#include "effects/Effect.h"
#include "lighting/KeyControl.h"
#include "lighting/LightingSession.h"
#include "web/CommandReplies.h"
#include "web/CommandContext.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>
#include <cmath>

namespace {

const QRegularExpression kModelCode("^[0-9a-f]{12}$");


QJsonArray models()
{
    QJsonArray list;
    for (const QString &code : layoutCodes())
        list.append("0x" + code);
    return list;
}

// Every effect type the page may offer that the program can draw.
QJsonArray builtEffects()
{
    QJsonArray built;
    for (quint16 type : {168, 169, 170, 171, 172, 173, 174, 175, 428})
        if (canCreateEffect(type))
            built.append(type);
    return built;
}

void listDevices(CommandContext &context, const QJsonObject &command)
{
    KeyboardAccess *hid = KeyboardAccess::instance();
    if (command.value("Data").toObject().value("Identify").toBool())
        hid->identifyKeyboards();
    QJsonArray devices;
    for (const PresentKeyboard &k : hid->listKeyboards()) {
        QJsonObject entry;
        if (k.accessDenied) {
            // Listed so the page can tell the user to add the udev rule; what
            // kind of keyboard it is cannot be known without opening it.
            entry.insert("ConnectType", QJsonValue());
            entry.insert("Current", false);
            entry.insert("Name", k.name);
            entry.insert("Pid", hex4(k.pid));
            entry.insert("Reason", "NoPermission");
            entry.insert("Uuid", QJsonValue());
            entry.insert("Vid", hex4(k.vid));
            devices.append(entry);
            continue;
        }
        entry.insert("ConnectType", k.cable ? "Cable" : "Wireless");
        entry.insert("Current", k.current);
        entry.insert("Name", k.name);
        entry.insert("Pid", hex4(k.pid));
        entry.insert("Uuid", k.code.isEmpty() ? QJsonValue() : QJsonValue("0x" + k.code));
        entry.insert("Vid", hex4(k.vid));
        devices.append(entry);
    }
    QJsonObject data;
    data.insert("Built", builtEffects());
    data.insert("Devices", devices);
    data.insert("Models", models());
    context.sendDataReply(data);
}

// A key place of the live view: the offset, or -1 where there is no key.
int keyOffset(const QString &piece)
{
    bool ok = false;
    const int v = piece.trimmed().toInt(&ok);
    return ok ? v : -1;
}

// Where a block of keys begins after a gap on the real keyboard (the
// navigation cluster, the number pad): places of the horizontal rows, in
// increasing order, inside the rows. Only the live view reads it; a user's
// layout may leave it out, and anything unusable is dropped.
QJsonArray keyBlocks(QSettings &layout, const QJsonArray &keyRows)
{
    constexpr int kMostBlocks = 8;
    int width = 0;
    for (const QJsonValue &row : keyRows)
        width = std::max(width, int(row.toArray().size()));
    const QVariant value = layout.value("Key_Columns/Blocks");
    const QString text =
        value.type() == QVariant::StringList ? value.toStringList().join(",") : value.toString();
    QList<int> places;
    for (const QString &piece : text.split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int place = piece.trimmed().toInt(&ok);
        if (ok && place > 0 && place < width && !places.contains(place))
            places.append(place);
    }
    std::sort(places.begin(), places.end());
    QJsonArray blocks;
    for (int place : places.mid(0, kMostBlocks))
        blocks.append(place);
    return blocks;
}

void getLayout(CommandContext &context, const QJsonObject &command)
{
    const QJsonValue dataValue = command.value("Data");
    const QJsonValue uuid = dataValue.toObject().value("Uuid");
    const QString code = uuid.toString().remove("0x");
    if (isNullish(dataValue) || isNullish(uuid) || !kModelCode.match(code).hasMatch() ||
        code == "000000000000")
        return context.sendReply(1, "GetLayout Uuid 参数异常");
    const auto layout = openLayout(code);
    if (!layout)
        return context.sendReply(2, "未配置该设备型号");

    // Every group of a section as arrays of key offsets.
    const auto groups = [&layout](const QString &section) {
        QJsonArray all;
        const int count = groupCount(*layout, section);
        for (int i = 1; i <= count; ++i) {
            QJsonArray group;
            for (const QString &piece : readList(*layout, section, i))
                group.append(keyOffset(piece));
            all.append(group);
        }
        return all;
    };
    const QJsonArray columns = groups("Key_Rows");
    // The horizontal rows, top row first, for drawing keys with their widths.
    const QJsonArray keyRows = groups("Key_Columns");
    QJsonArray effects;
    for (int type : supportedEffectTypes(code))
        effects.append(type);
    QJsonObject data;
    data.insert("Blocks", keyBlocks(*layout, keyRows));
    data.insert("Columns", columns);
    data.insert("Effects", effects);
    data.insert("KeyRows", keyRows);
    data.insert("Rows", keyRows.size());
    data.insert("Uuid", "0x" + code);
    context.sendDataReply(data);
}

// What the level meter and the silence hint need: whether capture runs, the
// signal level of the latest packet and the brightness.
void getStatus(CommandContext &context)
{
    MusicCapture *capture = MusicCapture::instance();
    const bool capturing = capture->captureState() == MusicCapture::Running;
    const AnalysisSnapshot analysis = capture->snapshot();
    const float level = capturing ? analysis.signalLevel : 0.0f;
    QJsonObject data;
    data.insert("Brightness", frameBrightness());
    data.insert("Capturing", capturing);
    data.insert("Level", double(level));
    data.insert("Sound", capturing && level > 0.0f && analysis.bandCount > 0);
    context.sendDataReply(data);
}

void setBrightness(CommandContext &context, const QJsonObject &command)
{
    const QJsonValue value = command.value("Data").toObject().value("Brightness");
    const double percent = value.toDouble(-1);
    if (!value.isDouble() || percent < 0 || percent > kFullBrightness)
        return context.sendReply(1, "SetBrightness Brightness 参数异常");
    QJsonObject data;
    data.insert("Brightness", LightingSession::instance()->setBrightness(int(percent + 0.5)));
    context.sendDataReply(data);
}

// {"Look":"Dark"|"Static"|"Breathing","Colour":"#rrggbb" or "" (the effect's
// colour),"Brightness":0-100}; a field left out keeps what is in force.
void setIdleLookCommand(CommandContext &context, const QJsonObject &command)
{
    const QJsonObject data = command.value("Data").toObject();
    LightingSession *session = LightingSession::instance();
    IdleLook look = session->idleLook();
    bool ok = command.value("Data").isObject();
    if (data.contains("Look")) {
        const auto kind = readIdleLookName(data.value("Look").toString());
        ok = ok && data.value("Look").isString() && kind;
        if (kind)
            look.kind = *kind;
    }
    if (data.contains("Colour")) {
        const QString text = data.value("Colour").toString();
        const auto colour = readIdleColour(text);
        ok = ok && data.value("Colour").isString() && (text.isEmpty() || colour);
        look.colour = colour ? *colour : QColor();
    }
    if (data.contains("Brightness")) {
        const double percent = data.value("Brightness").toDouble(-1);
        ok = ok && data.value("Brightness").isDouble() && percent >= 0 && percent <= 100;
        look.brightness = int(percent + 0.5);
    }
    if (!ok)
        return context.sendReply(1, "SetIdleLook 参数异常");
    session->setIdleLook(look);
    context.sendDataReply(idleLookState(session->idleLook()));
}

// {"Enabled": bool, "Port": 1-65535, "AllowOtherComputers": bool}; a field
// left out keeps its value. The reply is the server's state after the change.
void setOpenRgb(CommandContext &context, const QJsonObject &command)
{
    KeyControl *keys = KeyControl::instance();
    const QJsonObject data = command.value("Data").toObject();
    if (!keys)
        return context.sendReply(1, "SetOpenRgb 不可用");
    const KeyControl::DoorState now = keys->doorState();
    const QJsonValue enabled = data.value("Enabled");
    const QJsonValue port = data.value("Port");
    const QJsonValue others = data.value("AllowOtherComputers");
    const double portNumber = port.toDouble(-1);
    if ((!enabled.isUndefined() && !enabled.isBool()) || (!others.isUndefined() && !others.isBool()) ||
        (!port.isUndefined() && (!port.isDouble() || portNumber < 1 || portNumber > 65535 ||
                                 portNumber != std::floor(portNumber))))
        return context.sendReply(1, "SetOpenRgb 参数异常");
    keys->configureDoor(enabled.isBool() ? enabled.toBool() : now.enabled,
                        port.isDouble() ? quint16(portNumber) : now.port,
                        others.isBool() ? others.toBool() : now.allowOtherComputers);
    const KeyControl::DoorState after = keys->doorState();
    QJsonObject reply;
    reply.insert("Enabled", after.enabled);
    reply.insert("Listening", after.listening);
    reply.insert("PortTaken", after.portTaken);
    reply.insert("Error", after.error);
    context.sendDataReply(reply);
}

} // namespace

QJsonObject idleLookState(const IdleLook &look)
{
    QJsonObject data;
    data.insert("Brightness", look.brightness);
    data.insert("Colour", look.colour.isValid() ? look.colour.name() : QString());
    data.insert("Look", idleLookName(look.kind));
    return data;
}

bool handlePageCommand(CommandContext &context, const QString &cmd, const QJsonObject &command)
{
    if (cmd == "ListDevices")
        listDevices(context, command);
    else if (cmd == "GetLayout")
        getLayout(context, command);
    else if (cmd == "GetStatus")
        getStatus(context);
    else if (cmd == "SetBrightness")
        setBrightness(context, command);
    else if (cmd == "SetIdleLook")
        setIdleLookCommand(context, command);
    else if (cmd == "SetOpenRgb")
        setOpenRgb(context, command);
    else
        return false;
    return true;
}
