/*
 * Keeps the demo's model and profile folder in two globals without a lock; a non-empty folder
 * marks the demo.
 */
#include "base/DemoRun.h"

namespace {

QString g_model;
QString g_profile;

} // namespace

void setDemoRun(const QString &modelCode, const QString &profileDir)
{
    g_model = modelCode;
    g_profile = profileDir;
}

bool isDemoRun()
{
    return !g_profile.isEmpty();
}

QString demoModelCode()
{
    return g_model;
}

QString demoProfileDir()
{
    return g_profile;
}
