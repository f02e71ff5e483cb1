/*
 * Finds a model's layout file and turns its text into numbers and key groups. A code passes
 * through layoutPath, which checks it and picks the file; openLayout opens that file, and the read
 * functions work on the reader it returns. The group readers build on readText and groupCount, so
 * quoting and broken counts are dealt with in one place. No state is kept between calls.
 */
#include "effects/LayoutFile.h"

#include "base/Settings.h"
#include "device/KeyboardAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariant>

QString embeddedLayoutPath(const QString &code)
{
    return QString(":/Audion_Configs/%1.ini").arg(code);
}

QString userLayoutDir()
{
    return dataDir() + "/Audion_Configs";
}

// The code reaches us from the page through data.ini; keep it from walking to
// another resource or file.
static bool plainCode(const QString &code)
{
    static const QRegularExpression plain("^[0-9A-Za-z]+$");
    return plain.match(code).hasMatch();
}

QString layoutPath(const QString &code)
{
    // The check comes before any path is built, as a code like "../x" would lead out of the
    // folder. It also turns away the empty code.
    if (!plainCode(code))
        return QString();
    // A folder or an unreadable file of that name is no layout; the embedded
    // file still serves.
    const QFileInfo user(userLayoutDir() + "/" + code + ".ini");
    if (user.isFile() && user.isReadable())
        return user.filePath();
    const QString embedded = embeddedLayoutPath(code);
    return QFile::exists(embedded) ? embedded : QString();
}

bool layoutExists(const QString &code)
{
    return !layoutPath(code).isEmpty();
}

QStringList layoutCodes()
{
    static const QRegularExpression modelFile("^([0-9a-f]{12})\\.ini$");
    QStringList codes;
    for (const QString &folder : {QString(":/Audion_Configs"), userLayoutDir()}) {
        for (const QString &name : QDir(folder).entryList({"*.ini"}, QDir::Files)) {
            const QRegularExpressionMatch match = modelFile.match(name);
            // Asking layoutExists again drops a user's file that is listed but cannot be read,
            // unless an embedded one has the same code.
            if (match.hasMatch() && layoutExists(match.captured(1)))
                codes.append(match.captured(1));
        }
    }
    codes.sort();
    // A model present in both folders was added twice.
    codes.removeDuplicates();
    return codes;
}

std::unique_ptr<QSettings> openLayout(const QString &code)
{
    const QString path = layoutPath(code);
    if (path.isEmpty())
        return nullptr;
    return openIniFile(path);
}

QString currentDeviceCode()
{
    const KeyboardAccess *hid = KeyboardAccess::instance();
    const KeyboardRecordPtr device = hid ? hid->currentDevice() : KeyboardRecordPtr();
    // The empty code given when no keyboard is open makes openCurrentLayout return null, which
    // callers have to check.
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
    // Groups are numbered from 1 in the file, so group i ends up at index i - 1 of a section.
    const QString key = QString::asprintf("%s/RowButton_%d", section.toUtf8().constData(), i);
    return valueText(reader.value(key));
}

QStringList readList(QSettings &reader, const QString &section, int i)
{
    return readText(reader, section, i).split(",");
}

qint16 signedNumber(const QString &piece)
{
    // toShort gives 0 for text it cannot parse and for values outside 16 bits, so "40000" reads as
    // 0.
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
        // A missing RowButton still yields one empty piece and so a group holding a single 0;
        // later groups keep their index.
        for (const QString &piece : readList(reader, section, i))
            group.append(signedNumber(piece));
        groups.append(group);
    }
    return groups;
}

LayoutSection splitRings(const QString &text)
{
    LayoutSection rings;
    // "17|20,35,8,|44" becomes {17}, {20, 35, 8, 0} and {44}; the 0 comes from the empty piece
    // after the last comma.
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
    // A count of -3 becomes 0 and 1000 becomes 256; a missing key gives 0, so loops over the
    // groups do not run.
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
    // The pieces below point into this string, so it has to outlive the loop.
    const QString text = valueText(reader.value("DeviceConfig/AudionTyp"));
    for (const QStringRef &piece : text.splitRef('|')) {
        // Only readable types count towards the limit: "168||x|172" gives 168 and 172 and uses two
        // places.
        if (types.size() == kMaxEffectTypes)
            break;
        bool ok = false;
        const int type = piece.trimmed().toInt(&ok);
        if (ok)
            types.append(type);
    }
    return types;
}
