#pragma once

#include <QString>

class QLocalServer;

// Probes and takes the per-user instance lock, a local server named lockName.
// On success `server` holds the listening server for the rest of the process;
// The server lives at localServerAddress(lockName): in the user's private
// runtime folder on Linux, so another user's copy can neither block nor
// impersonate this one. On failure it is null: another copy holds the lock,
// or the lock could not be made at all (a runtime or temporary folder that
// cannot be made), which *trouble then says in words; it is left empty when
// another copy holds it.
// A lock left behind by a copy that was killed does not count: nothing
// answers it, so it is removed and taken over.
bool checkSingleInstance(const QString &lockName, QLocalServer *&server,
                         QString *trouble = nullptr);

// Logs and shows the "already running" message (modal box).
void refuseSecondInstance();
// Logs and shows why the instance lock could not be made (modal box).
void refuseWithoutLock(const QString &trouble);
