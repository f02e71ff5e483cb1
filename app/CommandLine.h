#pragma once

// The program's command line. The options that only print (--help, --version)
// and a refused command line are answered here, before the application object
// exists: such a run opens no display, reads no settings, writes no file, and
// never reaches the port reclaim or the single-instance lock, so a copy that
// runs is left alone.
//
//   -h, --help              usage on standard output, exit code 0
//   -v, --version           "<name> <version>" on standard output, exit code 0
//   --demo[=<code>]         the demo (app/DemoMode.h)
//   --enable-autostart, --disable-autostart   (app/Autostart.h)
//   <url>                   a zupc-Kyrex:// link (app/LinkSchemeHandler.h)
//
// Qt's own options (-platform, -style, ...) are accepted and left to Qt. Any
// other option prints what is wrong and the usage on standard error and ends
// with code 2.

#include <QString>
#include <QStringList>

struct CommandLineVerdict {
    enum Action { Run, PrintHelp, PrintVersion, Refuse };
    Action action = Run;
    QString error; // for Refuse: what was wrong, in one line
};

// Reads the arguments (the program's name first) without acting on them.
CommandLineVerdict readCommandLine(const QStringList &arguments);

// "Usage: <program> [options] [url]" and the options, one per line.
QString usageText(const QString &program);
// "<application name> <version>"
QString versionLine();

// Answers the printing options and a refused command line from the raw
// arguments: returns the exit code, or -1 when the program should start.
int answerCommandLine(int argc, char **argv);
