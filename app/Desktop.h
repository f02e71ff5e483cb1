#pragma once

// Whether the program has a desktop session to show its tray icon, notice and
// message boxes in. Without one (a server, a container, a remote shell) it
// runs all the same on Qt's offscreen platform: it lights the keyboard and
// serves the page; the tray icon is left out, and what a box or the notice
// would show goes to standard error instead.

#include <QString>

// Before the application object exists. When the user has not chosen a Qt
// platform (QT_QPA_PLATFORM) and no display can be reached (no DISPLAY and no
// WAYLAND_DISPLAY), picks the offscreen platform; with an X display that may
// not answer (a remote shell whose forwarding has gone), adds the offscreen
// platform as the fall-back. With a working display nothing changes.
void chooseGuiPlatform();

// After the application object exists: true when it runs on the offscreen
// platform because there was no desktop (not when the user asked for it).
// Also takes back the platform choice from the environment, so that programs
// started from here (a browser) choose their own.
bool runsWithoutDesktop();

// "no desktop session: running without a tray icon; settings page at <page>"
QString noDesktopLine();

// Writes a line meant for a person on standard error, UTF-8, with a line end.
void printForUser(const QString &line);
