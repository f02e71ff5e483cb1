/*
 * Autostart here is one value under the user's Run key, and its mere presence counts as on.
 */
#include "app/Autostart.h"

#include "base/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

static const char *const kRunKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool autostartEnabled()
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    return run.contains(AppInfo::kAppName);
}

bool setAutostartEnabled(bool enable)
{
    QSettings run(kRunKey, QSettings::NativeFormat);
    if (enable) {
        // Quoted: the folder may contain blanks.
        const QString exe = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
        run.setValue(AppInfo::kAppName, "\"" + exe + "\"");
    } else {
        run.remove(AppInfo::kAppName);
    }
    // setValue and remove return nothing, so the outcome is taken from the status after sync and
    // from whether the value's presence matches the request.
    run.sync();
    return run.status() == QSettings::NoError && run.contains(AppInfo::kAppName) == enable;
}
