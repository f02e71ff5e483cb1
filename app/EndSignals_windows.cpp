#include "app/EndSignals.h"

// A program without a console gets no console control events; the end of the
// session reaches it as the window message Qt turns into the end of the
// event loop, which runs the same last steps.
void quitOnEndSignals() {}
