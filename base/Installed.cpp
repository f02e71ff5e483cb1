/*
 * Compares the executable's folder, symbolic links resolved, with the install folder compiled in;
 * the answer decides where links are recorded.
 */
#include "base/Installed.h"

#include "base/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

bool runsInstalled()
{
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString bin = QFileInfo(QStringLiteral(KYREX_INSTALLED_BIN_DIR)).canonicalFilePath();
    // A missing folder resolves to an empty string, and two empty strings must not match.
    return !here.isEmpty() && here == bin;
}

QString installedDataDir()
{
    return QStringLiteral(KYREX_INSTALLED_DATA_DIR);
}

QString linkRecordFolder()
{
    if (!runsInstalled())
        return QCoreApplication::applicationDirPath();
    QDir().mkpath(dataDir());
    return dataDir();
}
