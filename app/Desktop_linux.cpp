#include "app/Desktop.h"

#include <QtGlobal>

extern bool g_offscreenChosen;

void chooseGuiPlatform()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return; // the user's choice stands
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_offscreenChosen = true;
    } else if (x11 && !wayland && qgetenv("XDG_SESSION_TYPE") != "wayland") {
        // What Qt would pick here anyway, plus somewhere to go when the X
        // server does not answer. A Wayland session is left to Qt's own choice.
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
        g_offscreenChosen = true;
    }
}
