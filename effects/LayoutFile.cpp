#include "effects/LayoutFile.h"

#include "app/Settings.h"
#include "device/HID_API.h"

#include <QFile>
#include <QRegularExpression>
#include <QVariant>

QString layoutPath(const QString &code)
{
    return QString(":/Audion_Configs/%1.ini").arg(code);
}

// The code reaches us from the page through data.ini; keep it from walking to
// another resource or file.
static bool plainCode(const QString &code)
{
    static const QRegularExpression plain("^[0-9A-Za-z]+$");
    return plain.match(code).hasMatch();
}

bool layoutExists(const QString &code)
{
    return plainCode(code) && QFile::exists(layoutPath(code));
}

std::unique_ptr<QSettings> openLayout(const QString &code)
{
    if (!layoutExists(code))
        return nullptr;
    return openIniFile(layoutPath(code));
}

QString currentDeviceCode()
{
    const HID_API *hid = HID_API::GETUSBINSTANCE();
    const HidDevicePtr device = hid ? hid->currentDevice() : HidDevicePtr();
    return device ? QString::fromLatin1(device->code) : QString();
}

std::unique_ptr<QSettings> openCurrentLayout()
{
    return openLayout(currentDeviceCode());
}

int readInt(QSettings &reader, const QString &key)
{
    return reader.value(key).toString().trimmed().toInt();
}

// The files quote their lists; an unquoted list comes back from the INI reader
// already split at the commas, so join it again.
static QString valueText(const QVariant &value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(",");
    return value.toString();
}

QString readText(QSettings &reader, const QString &section, int i)
{
    const QString key = QString::asprintf("%s/RowButton_%d", section.toUtf8().constData(), i);
    return valueText(reader.value(key));
}

QStringList readList(QSettings &reader, const QString &section, int i)
{
    return readText(reader, section, i).split(",");
}

qint16 signedNumber(const QString &piece)
{
    return qint16(piece.trimmed().toShort());
}

quint16 unsignedNumber(const QString &piece, bool *ok)
{
    bool parsed = false;
    const quint16 value = piece.trimmed().toUShort(&parsed);
    if (ok)
        *ok = parsed;
    return parsed ? value : 0;
}

LayoutSection readSignedSection(QSettings &reader, const QString &section)
{
    LayoutSection groups;
    const int count = groupCount(reader, section);
    for (int i = 1; i <= count; ++i) {
        KeyGroup group;
        for (const QString &piece : readList(reader, section, i))
            group.append(signedNumber(piece));
        groups.append(group);
    }
    return groups;
}

LayoutSection splitRings(const QString &text)
{
    LayoutSection rings;
    for (const QString &ring : text.split("|")) {
        KeyGroup group;
        for (const QString &piece : ring.split(","))
            group.append(qint16(unsignedNumber(piece)));
        rings.append(group);
    }
    return rings;
}

int groupCount(QSettings &reader, const QString &section)
{
    return qBound(0, readInt(reader, section + "/Index_numble"), kMaxLayoutGroups);
}

QList<int> supportedEffectTypes(const QString &code)
{
    auto reader = openLayout(code);
    return reader ? effectTypes(*reader) : QList<int>();
}

QList<int> effectTypes(QSettings &reader)
{
    QList<int> types;
    for (const QString &piece : valueText(reader.value("DeviceConfig/AudionTyp")).split("|")) {
        bool ok = false;
        const int type = piece.trimmed().toInt(&ok);
        if (ok)
            types.append(type);
    }
    return types;
}
