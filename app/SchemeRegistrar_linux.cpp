#include "app/SchemeRegistration.h"

#include <QStandardPaths>

bool registerSchemeForUser(const QString &scheme, const QString &name, const QString &exePath)
{
    return registerSchemeFreedesktop(
        scheme, name, exePath,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString localServerAddress(const QString &name)
{
    // The runtime directory belongs to the user alone (mode 0700), unlike /tmp
    // where Qt would otherwise put the socket.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? name : dir + "/" + name;
}
