// The page's command protocol: parsing and the reply shapes.
#include "web/CommandReplies.h"

#include "base/Settings.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>

namespace {

// Replies carry null, not "", where there is no text.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString hex4(quint16 v)
{
    // At least four lower-case digits, padded with zeros: 0x1A becomes "001a".
    return QString("%1").arg(v, 4, 16, QChar('0'));
}

int readInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return 0;
    const double d = v.toDouble();
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. 2.5 fails the first test, as its floor is 2; 7.0 passes and gives 7.
    if (std::floor(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return 0;
    return int(d);
}

// The part of a ChangeDevice command worth keeping: the name, the id and the
// four fields of "Data", each only when it is text of a sensible length. What
// else a page sends is never written to data.ini.
QJsonObject storedDeviceRequest(const QJsonObject &command)
{
    constexpr int kLongestField = 64;
    QJsonObject data;
    const QJsonObject sent = command.value("Data").toObject();
    for (const char *key : {"ConnectType", "Pid", "Uuid", "Vid"}) {
        const QJsonValue value = sent.value(key);
        // A field that is too long is left out, not cut: 64 characters are kept, 65 drop the key.
        if (value.isString() && value.toString().size() <= kLongestField)
            data.insert(key, value);
    }
    QJsonObject stored;
    stored.insert("Cmd", command.value("Cmd"));
    const QJsonValue id = command.value("CmdId");
    // An id that is not a number is stored as null, so the key is present either way.
    stored.insert("CmdId", id.isDouble() ? id : QJsonValue());
    // Without an object in "Data" the key is left out altogether. An object with no usable field
    // is stored as {}.
    if (command.value("Data").isObject())
        stored.insert("Data", data);
    return stored;
}

ParsedCommand parseCommand(const QString &text)
{
    ParsedCommand parsed;
    // Broken JSON, an array and {} all end up as an empty object and so share the first error.
    parsed.object = QJsonDocument::fromJson(text.toUtf8()).object();
    if (parsed.object.isEmpty()) {
        parsed.errorCode = 10;
        parsed.errorMessage = "WebSocketServer_Parse 212 json 消息解析异常";
        return parsed;
    }
    parsed.name = parsed.object.value("Cmd").toString();
    // A "Cmd" that is missing or not text reads as empty, so a number there is refused as well.
    if (parsed.name.isEmpty()) {
        parsed.errorCode = 10;
        parsed.errorMessage = "WebSocketServer_Parse 218 Comd 消息解析异常";
        return parsed;
    }
    // Looking the id up adds it as null when absent; the stored device
    // request keeps that shape.
    if (!parsed.object.contains("CmdId"))
        parsed.object.insert("CmdId", QJsonValue::Null);
    // Null, text and fractions give 0, which the replies treat as no id; the command is still
    // carried out.
    parsed.cmdId = readInt(parsed.object.value("CmdId"));
    return parsed;
}

QString standardReply(const QString &cmdName, int cmdId, int code, const QString &message)
{
    QJsonObject reply;
    reply.insert("Cmd", cmdName.isEmpty() ? QStringLiteral("NULL") : cmdName);
    reply.insert("Code", code);
    // Since 0 stands for a missing id, a page that really sends 0 gets 999 back.
    reply.insert("ComdId", cmdId == 0 ? 999 : cmdId);
    reply.insert("message", textOrNull(message));
    return compactJson(reply);
}

QString supportedEffectsReply(const QString &cmdName, int cmdId, const QJsonObject &data,
                              const QString &message)
{
    QJsonObject reply;
    reply.insert("Cmd", cmdName);
    // The default differs from the 999 of standardReply(), and an empty name is not replaced.
    reply.insert("CmdId", cmdId == 0 ? 9999 : cmdId);
    reply.insert("Code", 0);
    reply.insert("Data", data);
    reply.insert("Message", textOrNull(message));
    return compactJson(reply);
}

QString effectStateReply(int cmdId, const QJsonObject &data)
{
    QJsonObject reply;
    reply.insert("Cmd", "Prams");
    // The id is passed on unchanged, so a command without one is answered with 0.
    reply.insert("CmdId", cmdId);
    reply.insert("data", data);
    return compactJson(reply);
}

QJsonObject effectStateData(int type, const AudioParams &params, int speed)
{
    QJsonObject data;
    data.insert("Code", 0);
    data.insert("message", QJsonValue::Null);
    // Type 0 is reported as 180, and neither carries a speed or a colour: with type 0 and speed 40
    // the data holds just Code 0, Mode 180 and a null message.
    if (type == 0 || type == 180) {
        data.insert("Mode", 180);
        return data;
    }
    data.insert("Speed", speed);
    data.insert("Mode", type);
    // Type 428 describes its colours by a scheme number together with Db; the other types send one
    // colour text, such as "Mix" or "#0aabff".
    if (type == 428) {
        data.insert("Db", params.db);
        data.insert("ColorTyp", params.colourScheme);
    } else {
        data.insert("Colour", colourText(params));
    }
    return data;
}
