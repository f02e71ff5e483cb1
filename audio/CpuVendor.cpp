#include "audio/CpuVendor.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

using Registers = std::array<uint32_t, 4>; // eax, ebx, ecx, edx

// False on a processor without the instruction or without the leaf.
bool cpuid(uint32_t leaf, Registers &out)
{
#if defined(_MSC_VER)
    // The first leaf of a range (0 or 0x80000000) gives the highest one.
    int regs[4] = {};
    __cpuid(regs, int(leaf & 0x80000000u));
    if (uint32_t(regs[0]) < leaf)
        return false;
    __cpuid(regs, int(leaf));
    for (size_t i = 0; i < 4; ++i)
        out[i] = uint32_t(regs[i]);
    return true;
#elif defined(__x86_64__) || defined(__i386__)
    // __get_cpuid checks the highest leaf of the range first.
    return __get_cpuid(leaf, &out[0], &out[1], &out[2], &out[3]) != 0;
#else
    (void)leaf;
    (void)out;
    return false;
#endif
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string brandString()
{
    char brand[49] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        Registers regs{};
        if (!cpuid(0x80000002u + i, regs))
            return std::string();
        std::memcpy(brand + 16 * i, regs.data(), 16);
    }
    return trimmed(brand);
}

} // namespace

std::string processorVendor()
{
    Registers regs{};
    if (!cpuid(0, regs))
        return std::string();
    // The twelve characters come in ebx, edx, ecx order.
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    return vendor;
}

std::string processorName()
{
    const std::string brand = brandString();
    return brand.empty() ? processorVendor() : brand;
}

bool processorNameMentionsAmd()
{
    return processorVendor() == "AuthenticAMD" || processorName().find("AMD") != std::string::npos;
}
