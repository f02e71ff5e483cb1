#pragma once

// The signals a user or the session sends to end the program (Ctrl-C in a
// terminal, SIGTERM from a logout, a second start reclaiming the port, a
// closed terminal) end the event loop the way the tray's Quit does, so every
// end runs the same last steps. A second signal of the same kind, while those
// steps run, ends the program at once. Installed once, on the main thread.
void quitOnEndSignals();
