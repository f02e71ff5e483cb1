#pragma once

// Starting the program with the user's session. Off until the user turns it on
// (tray menu entry, or --enable-autostart on the command line); nothing is
// switched on by itself.
//   Linux:   $XDG_CONFIG_HOME/autostart/QZuMusicKyrexPlug.desktop
//   Windows: the "QZuMusicKyrexPlug" value of the current user's
//            Software\Microsoft\Windows\CurrentVersion\Run key
// Both start the running executable (QCoreApplication::applicationFilePath).

#include <QString>
#include <QStringList>

bool autostartEnabled();
// Writes or removes the entry; true when the entry now is as asked.
bool setAutostartEnabled(bool enable);

// Handles --enable-autostart / --disable-autostart among the program's
// arguments: applies the last one given and returns the exit code for the
// process (0 done, 1 failed, a line on stderr either way); -1 when neither
// option is present and the program should start as usual.
int applyAutostartOptions(const QStringList &arguments);
