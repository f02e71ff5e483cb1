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
#include <QSet>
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

namespace {

// QSettings hands a value with unquoted commas back as a list.
QString settingText(const QVariant &value)
{
    return value.type() == QVariant::StringList ? value.toStringList().join(",")
                                                : value.toString();
}

bool readColour(const QString &text, AudioParams &p)
{
    const QStringList parts = text.split(",");
    if (parts.size() < 3)
        return false;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        rgb[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || rgb[i] < 0 || rgb[i] > 255)
            return false;
    }
    p.red = quint8(rgb[0]);
    p.green = quint8(rgb[1]);
    p.blue = quint8(rgb[2]);
    return true;
}

// The integer under key when it passes the check, else the default, logged.
int usableInt(const QSettings &settings, const QString &key, int fallback,
              bool (*usable)(int))
{
    if (!settings.contains(key))
        return fallback;
    bool ok = false;
    const int value = savedInt(settings, key, &ok);
    if (ok && usable(value))
        return value;
    logUnusableSetting(key, QString::number(fallback), settings.value(key));
    return fallback;
}

} // namespace

void logUnusableSetting(const QString &key, const QString &used, const QVariant &found)
{
    static QMutex *lock = new QMutex;
    static QSet<QString> *said = new QSet<QString>;
    {
        QMutexLocker locker(lock);
        if (said->contains(key))
            return;
        said->insert(key);
    }
    writeLog(QString("%1 无效, 按 %2 处理: %3").arg(key, used, settingText(found).left(40)));
}

int savedInt(const QSettings &settings, const QString &key, bool *ok)
{
    const QVariant value = settings.value(key);
    if (value.type() == QVariant::StringList) {
        *ok = false;
        return 0;
    }
    return value.toString().trimmed().toInt(ok);
}

AudioParams readAudioParams()
{
    AudioParams p;
    auto settings = openDataSettings();
    if (!settings)
        return p;
    const QString mixedKey = "AudioParam/MColour";
    if (settings->contains(mixedKey)) {
        const QString text = settingText(settings->value(mixedKey)).trimmed().toLower();
        if (text == "false" || text == "0")
            p.mixed = false;
        else if (text != "true" && text != "1")
            logUnusableSetting(mixedKey, "true", settings->value(mixedKey));
    }
    const QString colourKey = "AudioParam/LabelColorMap";
    if (settings->contains(colourKey)) {
        AudioParams read;
        if (readColour(settingText(settings->value(colourKey)), read)) {
            p.red = read.red;
            p.green = read.green;
            p.blue = read.blue;
        } else {
            logUnusableSetting(colourKey, "255,0,0", settings->value(colourKey));
        }
    }
    const auto any = [](int) { return true; };
    p.gain = usableInt(*settings, "AudioParam/SliderGain", 0, any);
    p.smooth = usableInt(*settings, "AudioParam/SliderSmooth", 0, any);
    p.db = usableInt(*settings, "AudioParam/DB", p.db, [](int v) { return v >= 0; });
    p.colourScheme = usableInt(*settings, "AudioParam/Colortyp", p.colourScheme,
                            [](int v) { return v >= 0 && v < kColourSchemeCount; });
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
