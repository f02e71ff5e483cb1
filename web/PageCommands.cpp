// The configuration page's own queries: which keyboards are plugged in, which
// models the program has layouts for, and a model's key layout for the live
// view. Their replies have the shape of the supported-effects reply.
#include "web/PageCommands.h"

#include "device/HID_API.h"
#include "effects/LayoutFile.h"
#include "web/CommandReplies.h"
#include "web/WebSocketServer.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

const QRegularExpression kModelCode("^[0-9a-f]{12}$");

QString hex4(quint16 v) { return QString("%1").arg(v, 4, 16, QChar('0')); }

QJsonArray models()
{
    QStringList codes;
    const QStringList files = QDir(":/Audion_Configs").entryList({"*.ini"}, QDir::Files);
    for (const QString &file : files) {
        const QString code = file.chopped(4);
        if (kModelCode.match(code).hasMatch())
            codes.append(code);
    }
    codes.sort();
    QJsonArray list;
    for (const QString &code : codes)
        list.append("0x" + code);
    return list;
}

void listDevices(WebSocketServer &server)
{
    QJsonArray devices;
    for (const PresentKeyboard &k : HID_API::GETUSBINSTANCE()->listKeyboards()) {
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
    data.insert("Devices", devices);
    data.insert("Models", models());
    server.sendDataReply(data);
}

// A key place of the live view: the offset, or -1 where there is no key.
int keyOffset(const QString &piece)
{
    bool ok = false;
    const int v = piece.trimmed().toInt(&ok);
    return ok ? v : -1;
}

void getLayout(WebSocketServer &server, const QJsonObject &command)
{
    const QJsonValue dataValue = command.value("Data");
    const QJsonValue uuid = dataValue.toObject().value("Uuid");
    const QString code = uuid.toString().remove("0x");
    if (isNullish(dataValue) || isNullish(uuid) || !kModelCode.match(code).hasMatch() ||
        code == "000000000000")
        return server.sendReply(1, "GetLayout Uuid 参数异常");
    const auto layout = openLayout(code);
    if (!layout)
        return server.sendReply(2, "未配置该设备型号");

    QJsonArray columns;
    const int columnCount = groupCount(*layout, "Key_Rows");
    for (int i = 1; i <= columnCount; ++i) {
        QJsonArray column;
        for (const QString &piece : readList(*layout, "Key_Rows", i))
            column.append(keyOffset(piece));
        columns.append(column);
    }
    QJsonArray effects;
    for (int type : supportedEffectTypes(code))
        effects.append(type);
    QJsonObject data;
    data.insert("Columns", columns);
    data.insert("Effects", effects);
    data.insert("Rows", readInt(*layout, "Key_Columns/Index_numble"));
    data.insert("Uuid", "0x" + code);
    server.sendDataReply(data);
}

} // namespace

bool handlePageCommand(WebSocketServer &server, const QString &cmd, const QJsonObject &command)
{
    if (cmd == "ListDevices")
        listDevices(server);
    else if (cmd == "GetLayout")
        getLayout(server, command);
    else
        return false;
    return true;
}
