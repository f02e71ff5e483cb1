/*
 * Autostart here is one desktop entry file, written to switch it on and deleted to switch it off.
 */
#include "app/Autostart.h"

#include "base/AppInfo.h"
#include "app/SchemeRegistration.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>

static QString autostartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/" +
           AppInfo::kAppName + ".desktop";
}

bool autostartEnabled()
{
    return autostartEntryIsOn(autostartFile());
}

bool setAutostartEnabled(bool enable)
{
    // A file that is already absent counts as success; QFile::remove alone would return false for
    // it.
    if (!enable)
        return !QFile::exists(autostartFile()) || QFile::remove(autostartFile());
    return writeTextFile(
        autostartFile(),
        autostartDesktopEntry(AppInfo::kAppName, QCoreApplication::applicationFilePath()));
}
