#pragma once

// The wire shapes of the page protocol, kept free of any state so they can be
// checked on their own. Every reply is compact JSON whose keys come out in
// ascending order of their text (upper-case before lower-case).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

struct AudioParams;

QString compactJson(const QJsonObject &object);

// A missing key reads exactly like a JSON null.
inline bool isNullish(const QJsonValue &v)
{
    return v.isNull() || v.isUndefined();
}
// Only an integral number in int range counts; anything else reads as 0.
int readInt(const QJsonValue &v);
// A vendor or product identifier as the page writes it: four lower-case
// hexadecimal digits.
QString hex4(quint16 v);

// A command text as the dispatcher reads it. errorCode 10 with its message
// when the text is not a JSON object with a "Cmd" text; otherwise the name,
// the id (readInt of "CmdId") and the object, to which a missing "CmdId" is
// added as null.
struct ParsedCommand {
    int errorCode = 0;
    QString errorMessage;
    QString name;
    int cmdId = 0;
    QJsonObject object;
};
ParsedCommand parseCommand(const QString &text);


// The part of a ChangeDevice command kept in data.ini: "Cmd", "CmdId" (a
// number, else null) and, when "Data" is an object, its "ConnectType", "Pid",
// "Uuid" and "Vid" that are texts of at most 64 characters.
QJsonObject storedDeviceRequest(const QJsonObject &command);

// The message of a reply to a command that did what it was asked but could
// not keep it in data.ini (a full disk): the page tells the user.
inline const char kSettingsNotSaved[] = "设置未能保存";

// {"Cmd": name or "NULL","Code","ComdId": id or 999,"message": text or null}
QString standardReply(const QString &cmdName, int cmdId, int code, const QString &message);
// {"Cmd": name,"CmdId": id or 9999,"Code":0,"Data","Message": text or null}
QString supportedEffectsReply(const QString &cmdName, int cmdId, const QJsonObject &data,
                              const QString &message = QString());
// {"Cmd":"Prams","CmdId": id,"data"}
QString effectStateReply(int cmdId, const QJsonObject &data);
// The "data" of the effect-state reply for effect type `type` (0 or 180: no
// effect), the stored audio parameters and the capture speed.
QJsonObject effectStateData(int type, const AudioParams &params, int speed);
