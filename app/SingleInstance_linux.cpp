#include "app/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

QString instanceLockAddress(const QString &lockName)
{
    // Qt makes sure the runtime folder exists and belongs to the user only.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        return lockName;
    return dir + QDir::separator() + lockName;
}
