#pragma once

#include <QString>

class QLocalServer;

// Probes and takes the per-user instance lock, a local server named lockName.
// On success `server` holds the listening server for the rest of the process;
// on failure it is null (another copy holds the lock, or listening failed).
bool checkSingleInstance(const QString &lockName, QLocalServer *&server);

// Logs and shows the "already running" message (modal box).
void refuseSecondInstance();
