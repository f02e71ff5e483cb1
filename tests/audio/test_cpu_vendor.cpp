#include "audio/CpuVendor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The kernel's copy of the brand string, blanks trimmed; empty when it has none.
std::string cpuinfoModelName()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return std::string();
        const size_t first = line.find_first_not_of(" \t", colon + 1);
        return first == std::string::npos ? std::string() : line.substr(first);
    }
    return std::string();
}

} // namespace

// The brand string is assembled from three cpuid leaves of four registers
// each; a register taken in the wrong order scrambles it.
TEST(CpuVendor, NameMatchesTheKernelsBrandString)
{
    const std::string expected = cpuinfoModelName();
    if (expected.empty())
        GTEST_SKIP() << "no model name in /proc/cpuinfo";
    EXPECT_EQ(processorName(), expected);
    EXPECT_EQ(processorNameMentionsAmd(), expected.find("AMD") != std::string::npos);
}
