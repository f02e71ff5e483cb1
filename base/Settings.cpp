#include "base/Settings.h"

#include "base/AppInfo.h"
#include "base/DemoRun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <QVariant>
#include <atomic>

namespace {

std::atomic<int> g_failedSaves{0};

// Serialises the check of data.ini and moving it aside between threads.
QMutex &settingsFileLock()
{
    static QMutex *lock = new QMutex;
    return *lock;
}

// Absent, or a regular file of a size a settings file of ours can have.
bool usableSettingsFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isFile() && info.size() <= kMaxSettingsFileBytes;
}

// A name beside the file that nothing has yet.
QString asideName(const QString &path)
{
    const QString base = path + ".bad-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + "-" + QString::number(n);
    return name;
}

// Moves an unusable data.ini out of the way, so that the program goes on
// with its defaults and keeps what was there for the user to look at.
bool moveAside(const QString &path)
{
    static std::atomic<bool> stuckLogged{false};
    const QString aside = asideName(path);
    if (!QDir().rename(path, aside)) {
        if (!stuckLogged.exchange(true))
            writeLog("设置文件不可用 无法移走: " + path);
        return false;
    }
    writeLog("设置文件不可用 已移走: " + path + " -> " + aside);
    return true;
}

// Writes of this process, so that one never takes another's fresh lock file
// for a stale one.
QMutex &settingsWriteLock()
{
    static QMutex *lock = new QMutex;
    return *lock;
}

// The settings library waits for its lock file without end, and judges one
// it cannot read (a kill between making it and writing into it leaves it
// empty) only by its age, after 30 s: such a lock names no live owner and
// goes at once. One naming a process that has ended the library removes at
// once itself.
void removeOwnerlessLock(const QString &path)
{
    const QString lockPath = path + ".lock";
    const QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host, app;
    // Nobody in this process is making one (writes are serialised), and
    // another copy of the program cannot run.
    if (QFileInfo::exists(lockPath) && !lock.getLockInfo(&pid, &host, &app))
        QFile::remove(lockPath);
}

} // namespace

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

std::unique_ptr<QSettings> openDataSettings()
{
    const QString path = dataDir() + "/data.ini";
    {
        QMutexLocker locker(&settingsFileLock());
        if (!usableSettingsFile(path) && !moveAside(path))
            return nullptr;
    }
    return openIniFile(path);
}

bool saveSettings(QSettings &settings)
{
    static std::atomic<bool> failing{false};
    {
        QMutexLocker locker(&settingsWriteLock());
        removeOwnerlessLock(settings.fileName());
        settings.sync();
    }
    if (settings.status() == QSettings::NoError) {
        failing = false;
        return true;
    }
    ++g_failedSaves;
    if (!failing.exchange(true)) {
        const QString message = "设置写入失败: " + settings.fileName();
        qWarning("%s", qUtf8Printable(message));
        writeLog(message);
    }
    return false;
}

int failedSettingsSaves()
{
    return g_failedSaves;
}

bool storeSetting(const QString &key, const QVariant &value)
{
    auto settings = openDataSettings();
    if (!settings)
        return false;
    settings->setValue(key, value);
    return saveSettings(*settings);
}

QString colourText(const AudioParams &params)
{
    return params.mixed ? QStringLiteral("Mix")
                        : QString::asprintf("#%02x%02x%02x", params.red, params.green,
                                            params.blue);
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
    const QString path = dir + "/Log.txt";
    // Opening anything else for writing (a FIFO) could wait without end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    // The whole line in the system's 8-bit code page, in one write.
    const QByteArray line = QTextCodec::codecForLocale()->fromUnicode(
        message + QDateTime::currentDateTime().toString("   yyyy MM dd hh:mm:ss:zzz") + "\r\n");
    const qint64 end = file.size();
    if (file.write(line) != line.size())
        file.resize(end); // the disk took only part of it: none of it stays
    file.close();
}
