/*
 * Scans the kernel's processor listing for a model name line containing AMD; an unreadable file
 * gives false.
 */
#include "audio/CpuVendor.h"

#include <fstream>
#include <string>

bool processorNameMentionsAmd()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0 && line.find("AMD") != std::string::npos)
            return true;
    }
    return false;
}
