#include "audio/CpuVendor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

// A field of the kernel's processor description, empty when it has none.
std::string cpuinfoField(const std::string &field)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind(field, 0) != 0)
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

// The vendor's twelve characters come in three registers in a fixed order,
// the name in twelve registers of three leaves: one taken out of turn
// scrambles the text. (A virtual machine's kernel may describe the processor
// by another name than cpuid gives, so the vendor is what is compared.)
TEST(CpuVendor, VendorAndNameReadWithCpuid)
{
    const std::string vendor = cpuinfoField("vendor_id");
    if (vendor.empty())
        GTEST_SKIP() << "no vendor_id in /proc/cpuinfo";
    EXPECT_EQ(processorVendor(), vendor);
    const std::string name = processorName();
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
        << name;
    if (vendor == "AuthenticAMD")
        EXPECT_TRUE(processorNameMentionsAmd());
}
