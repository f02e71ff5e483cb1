#include "base/Settings.h"

#include "base/AppInfo.h"
#include "base/DemoRun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QVariant>
#include <atomic>

QString dataDir()
{
    // The demo keeps its settings and log apart from the user's.
    if (isDemoRun())
        return demoProfileDir();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
           AppInfo::kAppName;
}

std::unique_ptr<QSettings> openIniFile(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.close();
    }
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("utf-8");
    return settings;
}

std::unique_ptr<QSettings> openDataSettings() { return openIniFile(dataDir() + "/data.ini"); }

bool saveSettings(QSettings &settings)
{
    static std::atomic<bool> failing{false};
    settings.sync();
    if (settings.status() == QSettings::NoError) {
        failing = false;
        return true;
    }
    if (!failing.exchange(true)) {
        const QString message = "设置写入失败: " + settings.fileName();
        qWarning("%s", qUtf8Printable(message));
        writeLog(message);
    }
    return false;
}

bool storeSetting(const QString &key, const QVariant &value)
{
    auto settings = openDataSettings();
    if (!settings)
        return false;
    settings->setValue(key, value);
    return saveSettings(*settings);
}

AudioParams readAudioParams()
{
    AudioParams p;
    auto settings = openDataSettings();
    if (!settings)
        return p;
    if (settings->contains("AudioParam/MColour"))
        p.mixed = settings->value("AudioParam/MColour").toBool();
    if (settings->contains("AudioParam/LabelColorMap")) {
        // QSettings hands a value with commas back as a list unless quoted;
        // join it again so "10,20" and "\"10,20\"" read alike.
        const QVariant v = settings->value("AudioParam/LabelColorMap");
        const QString text =
            v.type() == QVariant::StringList ? v.toStringList().join(",") : v.toString();
        QStringList parts = text.split(",");
        if (parts.size() < 3)
            parts = QStringList{"255", "0", "0"};
        p.red = quint8(parts[0].toInt() & 0xFF);
        p.green = quint8(parts[1].toInt() & 0xFF);
        p.blue = quint8(parts[2].toInt() & 0xFF);
    }
    if (settings->contains("AudioParam/SliderGain"))
        p.gain = settings->value("AudioParam/SliderGain").toInt();
    if (settings->contains("AudioParam/SliderSmooth"))
        p.smooth = settings->value("AudioParam/SliderSmooth").toInt();
    if (settings->contains("AudioParam/DB"))
        p.db = settings->value("AudioParam/DB").toInt();
    if (settings->contains("AudioParam/Colortyp"))
        p.colorType = settings->value("AudioParam/Colortyp").toInt();
    return p;
}

QString loadedDeviceCode(QSettings &settings)
{
    if (!settings.contains("default/Load"))
        return QString();
    const QJsonDocument doc =
        QJsonDocument::fromJson(settings.value("default/Load").toString().toUtf8());
    QString uuid = doc.object().value("Data").toObject().value("Uuid").toString();
    if (uuid.size() > 2)
        uuid.remove(0, 2);
    return uuid;
}

static QMutex &logLock()
{
    // Never destroyed: threads may still log while static objects go away.
    static QMutex *lock = new QMutex;
    return *lock;
}

void writeLog(const QString &message)
{
    QMutexLocker locker(&logLock());
    const QString dir = dataDir();
    // A fresh profile has no data folder yet; without it the first run's log
    // would be lost, so make it.
    QDir().mkpath(dir);
    QFile file(dir + "/Log.txt");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream out(&file);
    out << message
        << QDateTime::currentDateTime().toString("   yyyy MM dd hh:mm:ss:zzz") << "\r\n";
    out.flush();
    file.close();
}
