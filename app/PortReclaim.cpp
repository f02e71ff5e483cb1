// Placeholder until port reclaim lands: the port is left as it is.
#include "app/PortReclaim.h"

void reclaimPort(quint16) {}
