#pragma once

#include <QtGlobal>

// Ends whatever process listens on the port, up to 20 attempts 300 ms apart;
// gives up with a notice and a log line.
void reclaimPort(quint16 port);
