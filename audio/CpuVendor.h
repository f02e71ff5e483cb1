#pragma once

// True when the processor's name contains "AMD" (CpuVendor_linux.cpp reads
// /proc/cpuinfo, CpuVendor_windows.cpp asks wmic).
bool processorNameMentionsAmd();
