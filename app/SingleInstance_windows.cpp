#include "app/SingleInstance.h"

// Named pipes are already local to the session; the lock name is the pipe name.
QString instanceLockAddress(const QString &lockName)
{
    return lockName;
}
