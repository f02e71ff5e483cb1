#pragma once

// Whether this run is the demo (--demo): a simulated keyboard lit by the demo
// track, with settings and log in a profile folder of its own instead of the
// user's (dataDir() then names that folder). Set once by start-up before any
// other thread runs; read anywhere afterwards.

#include <QString>

void setDemoRun(const QString &modelCode, const QString &profileDir);
bool isDemoRun();
// The model shown, 12 lower-case hexadecimal digits; empty outside the demo.
QString demoModelCode();
// The demo's profile folder; empty outside the demo.
QString demoProfileDir();
