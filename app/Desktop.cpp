/*
 * Detects a run without a desktop and writes lines for the user to standard error.
 */
#include "app/Desktop.h"

#include "app/Translations.h"

#include <QGuiApplication>

#include <cstdio>

// Set by chooseGuiPlatform in the OS file.
bool g_offscreenChosen = false;

bool runsWithoutDesktop()
{
    // Worked out once, at the first call, and kept; a call before the application object exists
    // would fix the wrong answer.
    static const bool without = [] {
        if (g_offscreenChosen)
            qunsetenv("QT_QPA_PLATFORM");
        // The flag alone is not enough: with "xcb;offscreen" Qt runs on xcb when the X server
        // answers.
        return g_offscreenChosen && QGuiApplication::platformName() == "offscreen";
    }();
    return without;
}

QString noDesktopLine()
{
    return "no desktop session: running without a tray icon; settings page at " + pageAddress();
}

void printForUser(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
