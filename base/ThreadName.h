#pragma once

// Names the calling thread for the system's tools (top, perf, /proc, a
// debugger), so per-thread figures say which thread is which. At most 15
// characters are kept on Linux. ThreadName_linux.cpp, ThreadName_windows.cpp.
void nameCurrentThread(const char *name);
