#pragma once

#include <QString>

class QLocalServer;

// Probes and takes the per-user instance lock, a local server named lockName.
// On success `server` holds the listening server for the rest of the process;
// on failure it is null (another copy holds the lock, or listening failed).
// A lock left behind by a copy that was killed does not count: nothing
// answers it, so it is removed and taken over.
bool checkSingleInstance(const QString &lockName, QLocalServer *&server);

// Where the local server of a lock name lives. On Linux a full socket path in
// the user's runtime folder (XDG_RUNTIME_DIR, private to the user), so another
// user's copy can neither block nor impersonate this one; on Windows the
// pipe name itself, which is already per session.
QString instanceLockAddress(const QString &lockName);

// Logs and shows the "already running" message (modal box).
void refuseSecondInstance();
