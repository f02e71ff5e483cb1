/*
 * Cuts device paths, interface names and udev ID strings into pieces at a separator character and
 * reads the hexadecimal numbers found in them. The functions keep no state and share the helpers
 * in the unnamed namespace. One splitter drops empty pieces, the other keeps them so that a
 * field's position still counts. One number reader insists on a whole text of digits, the other
 * takes the leading digits behind a marker.
 */
#include "device/DevicePath.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t kMaxPathLength = 512;

// Non-empty pieces between separators, at most maxPieces of them.
std::vector<std::string> nonEmptyPieces(const std::string &text, char separator, size_t maxPieces)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    // When no separator is left, end is text.size() and start moves one past it, which ends the
    // loop.
    while (start <= text.size() && pieces.size() < maxPieces) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Every piece, empty ones included.
std::vector<std::string> allPieces(const std::string &text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A whole text of hexadecimal digits; nothing for anything else.
std::optional<uint64_t> wholeHex(const std::string &text)
{
    // Sixteen digits fill 64 bits exactly, so strtoull cannot overflow. The digit check below also
    // keeps out the blanks, signs and "0x" that strtoull itself would accept.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    for (char c : text) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    return std::strtoull(text.c_str(), nullptr, 16);
}

// The first four hexadecimal digits after marker in piece, if any.
std::optional<uint16_t> hexAfterMarker(const std::string &piece, const char *marker)
{
    const size_t at = piece.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    std::string digits;
    // The 4 is the length of the marker, so every marker passed in must have four characters.
    // Reading stops at the first other character: "vid_12&pid_5678" gives 0x12 for "vid_".
    for (size_t i = at + 4; i < piece.size() && digits.size() < 4 && isHexDigit(piece[i]); ++i)
        digits += piece[i];
    if (digits.empty())
        return std::nullopt;
    return uint16_t(std::strtoul(digits.c_str(), nullptr, 16));
}

} // namespace

uint32_t instanceKeyFromPath(const std::string &path)
{
    if (path.size() >= kMaxPathLength)
        return 0;
    const auto pieces = nonEmptyPieces(path, '#', 32);
    if (pieces.size() < 3)
        return 0;
    const auto parts = nonEmptyPieces(pieces[2], '&', 16);
    if (parts.size() < 2)
        return 0;
    const auto key = wholeHex(parts[1]);
    // Only the low 32 bits are kept: "123456789" becomes 0x23456789.
    return key ? uint32_t(*key) : 0;
}

VidPid vidPidFromPath(const std::string &path)
{
    VidPid ids;
    if (path.size() >= kMaxPathLength)
        return ids;
    // A later piece with the same marker overwrites what an earlier one gave.
    for (const auto &piece : allPieces(path, '#')) {
        if (auto vid = hexAfterMarker(piece, "vid_"))
            ids.vid = *vid;
        if (auto pid = hexAfterMarker(piece, "pid_"))
            ids.pid = *pid;
    }
    return ids;
}

std::optional<VidPid> vidPidFromInterfaceName(const std::string &name)
{
    const auto parts = allPieces(name, '&');
    if (parts.size() < 2)
        return std::nullopt;
    const auto vendor = allPieces(parts[0], '_');
    const auto product = allPieces(parts[1], '_');
    if (vendor.size() < 2 || product.size() < 2)
        return std::nullopt;
    VidPid ids;
    // Longer numbers lose their upper digits here: "VID_12345" gives 0x2345.
    ids.vid = uint16_t(wholeHex(vendor[1]).value_or(0));
    ids.pid = uint16_t(wholeHex(product[1]).value_or(0));
    return ids;
}

std::string deviceInterfaceName(const char *bytes, size_t size)
{
    std::string name;
    if (size >= 2 && bytes[0] != 0 && bytes[1] == 0) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            const unsigned unit = uint8_t(bytes[i]) | unsigned(uint8_t(bytes[i + 1])) << 8;
            if (unit == 0)
                break;
            name += unit < 0x80 ? char(unit) : '?';
        }
        return name;
    }
    for (size_t i = 0; i < size && bytes[i] != 0; ++i)
        name += bytes[i];
    return name;
}

std::optional<VidPid> vidPidFromHidId(const std::string &hidId)
{
    const auto fields = allPieces(hidId, ':');
    // The bus must be a hexadecimal number too, though its value is not used.
    if (fields.size() != 3 || !wholeHex(fields[0]))
        return std::nullopt;
    const auto vid = wholeHex(fields[1]);
    const auto pid = wholeHex(fields[2]);
    // The fields are wider than the IDs, so the value decides and not the digit count: "00001A2C"
    // passes, while "00011A2C" is refused instead of being cut to 0x1A2C.
    if (!vid || !pid || *vid > 0xFFFF || *pid > 0xFFFF)
        return std::nullopt;
    return VidPid{uint16_t(*vid), uint16_t(*pid)};
}
