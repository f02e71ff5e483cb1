#pragma once

#include <QtGlobal>

// Shows the outcome of the page server's start in the notice. Without its
// port the program cannot work: it then ends once the notice has been seen
// (queued, so this also holds before the event loop runs).
void announceServerStart(quint16 port, bool listening);
