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

// data.ini larger than this is no settings file of ours (ours holds a few
// hundred bytes).
constexpr qint64 kMaxSettingsFileBytes = 1024 * 1024;
// openIniFile of data.ini. A data.ini that is not a regular file (a FIFO
// would block every reader, a folder every writer) or is larger than
// kMaxSettingsFileBytes (every reader would parse it whole) is first moved
// aside as "data.ini.bad-<yyyyMMdd-hhmmss>" and logged in one line, so the
// program goes on with its defaults; null when it cannot be moved.
std::unique_ptr<QSettings> openDataSettings();

// Writes pending changes to the file now. A write that fails (a read-only
// file or folder, a full disk) is logged, once until a write works again, and
// false is returned; the caller carries on with what it has in memory. The
// file on disk is then the last one written whole.
bool saveSettings(QSettings &settings);
// How many saves have failed since start: a command that did its work but
// raised this could not keep it.
int failedSettingsSaves();
// Writes one value to data.ini and saves it, logging a failed write as
// saveSettings does; false when it could not be stored.
bool storeSetting(const QString &key, const QVariant &value);

// A saved value that cannot be used: one line "<key> 无效, 按 <used> 处理:
// <found>" for the run, however often the key is read again, so the
// user learns why a choice did not stick without the log filling up.
void logUnusableSetting(const QString &key, const QString &used, const QVariant &found);
// The integer saved under key (decimal text, spaces around allowed); false
// in *ok for anything else, an absent key included.
int savedInt(const QSettings &settings, const QString &key, bool *ok);

// Dynamic Spectrum palettes are numbered 0 to kColourSchemeCount - 1.
constexpr int kColourSchemeCount = 21;

struct AudioParams {
    bool mixed = true;
    double gain = 0.0;
    double smooth = 0.0;
    quint8 red = 255;
    quint8 green = 0;
    quint8 blue = 0;
    int db = 30;
    int colourScheme = 4;
};

// Defaults, then every "AudioParam/..." key present in data.ini; a value
// that cannot be used keeps its default, logged by logUnusableSetting.
AudioParams readAudioParams();

// The colour as the page names it: "Mix" for mixed colours, else "#rrggbb".
QString colourText(const AudioParams &params);

// "Data"."Uuid" of the JSON text under "default/Load" with its first two
// characters (the "0x") dropped when longer than two; empty when absent.
QString loadedDeviceCode(QSettings &settings);

// Appends "<message>   yyyy MM dd hh:mm:ss:zzz\r\n" to Log.txt under a
// process-wide lock; whole lines never interleave. A line that does not fit
// (a full disk) is left out whole: the log never ends in half a line.
void writeLog(const QString &message);
