#pragma once

#include <QCoreApplication>
#include <QTimer>

// QCoreApplication::exit() leaves a quit request behind that makes every later
// nested event loop of this thread return at once; only the application's own
// exec() clears it. Tests that end a loop that way call this afterwards.
inline void clearExitRequest()
{
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}
