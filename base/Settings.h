#pragma once

// The per-user settings file (data.ini) and log (Log.txt).
//
// Both live in dataDir(): the generic data location followed by
// "/QZuMusicKyrexPlug" (XDG_DATA_HOME on Linux, the local application-data
// folder on Windows). No settings object lives across the run: every user
// opens data.ini, reads or writes a few keys and deletes the object again,
// which writes pending changes back. Settings objects are per thread and never
// shared. writeLog() may be called from any thread.

#include <QString>

#include <memory>

class QSettings;
class QVariant;

// In the demo: the demo's own profile folder (base/DemoRun.h).
QString dataDir();

// Null for an empty path. Creates an empty file first when none exists, then
// opens it as INI with the "utf-8" codec. The caller owns the object.
std::unique_ptr<QSettings> openIniFile(const QString &path);
std::unique_ptr<QSettings> openDataSettings();

// Writes pending changes to the file now. A write that fails (a read-only
// file or folder, a full disk) is logged, once until a write works again, and
// false is returned; the caller carries on with what it has in memory.
bool saveSettings(QSettings &settings);
// Writes one value to data.ini and saves it, logging a failed write as
// saveSettings does; false when it could not be stored.
bool storeSetting(const QString &key, const QVariant &value);

struct AudioParams {
    bool mixed = true;
    double gain = 0.0;
    double smooth = 0.0;
    quint8 red = 255;
    quint8 green = 0;
    quint8 blue = 0;
    int db = 30;
    int colorType = 4;
};

// Defaults, then every "AudioParam/..." key present in data.ini.
AudioParams readAudioParams();

// "Data"."Uuid" of the JSON text under "default/Load" with its first two
// characters (the "0x") dropped when longer than two; empty when absent.
QString loadedDeviceCode(QSettings &settings);

// Appends "<message>   yyyy MM dd hh:mm:ss:zzz\r\n" to Log.txt under a
// process-wide lock; whole lines never interleave.
void writeLog(const QString &message);
