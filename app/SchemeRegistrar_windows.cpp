#include "app/SchemeRegistration.h"

#include <QSettings>

bool registerSchemeForUser(const QString &scheme, const QString &name, const QString &exePath)
{
    // "." addresses a key's default value in the native (registry) format.
    QSettings classes("HKEY_CURRENT_USER\\Software\\Classes\\" + scheme, QSettings::NativeFormat);
    for (const RegistryValue &v : schemeRegistryValues(scheme, name, exePath))
        classes.setValue(v.key, v.value);
    classes.sync();
    return true;
}

// The plain name; Qt turns it into the pipe \\.\pipe\<name>.
QString localServerAddress(const QString &name)
{
    return name;
}
