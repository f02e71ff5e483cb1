/*
 * Turns the two autostart switches into a single call of setAutostartEnabled and an exit code.
 */
#include "app/Autostart.h"

#include <cstdio>

int applyAutostartOptions(const QStringList &arguments)
{
    // -1 stands for no option seen, so that 0 can mean disable.
    int wanted = -1;
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("--enable-autostart"))
            wanted = 1;
        else if (arg == QLatin1String("--disable-autostart"))
            wanted = 0;
    }
    if (wanted < 0)
        return -1;
    const bool ok = setAutostartEnabled(wanted == 1);
    std::fprintf(stderr, "autostart %s%s\n", wanted ? "enabled" : "disabled", ok ? "" : ": failed");
    return ok ? 0 : 1;
}
