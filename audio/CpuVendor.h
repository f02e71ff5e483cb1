#pragma once

// What the processor says about itself, read with the cpuid instruction on
// every OS (no child process, no system tool that may be missing).

#include <string>

// The processor's brand string ("AMD Ryzen 7 5800X 8-Core Processor"), blanks
// trimmed; the vendor identification ("AuthenticAMD") when the processor has
// no brand string; empty on a processor without cpuid.
std::string processorName();

// The vendor identification, twelve characters ("AuthenticAMD",
// "GenuineIntel"); empty on a processor without cpuid.
std::string processorVendor();

// True for an AMD processor: its vendor identification is "AuthenticAMD" or
// its name contains "AMD" (a virtual machine may give its own name).
bool processorNameMentionsAmd();
