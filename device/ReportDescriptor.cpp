/*
 * Walks a HID report descriptor item by item and adds up the bits of each report. Global items
 * change the running state, input, output and feature items add size times count to the report
 * currently selected, and other items are stepped over. lengthOfKind then turns the largest total
 * of each kind into bytes.
 */
#include "device/ReportDescriptor.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

enum ItemType { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag { kInput = 0x8, kOutput = 0x9, kFeature = 0xB };
enum GlobalTag { kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };

struct GlobalState {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Bits of every report seen so far, by kind of report and report ID.
using ReportBits = std::map<std::pair<int, uint32_t>, uint64_t>;

uint32_t itemValue(const uint8_t *data, size_t size)
{
    // The low byte comes first: 08 02 gives 0x0208 = 520. An item without data gives 0.
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value |= uint32_t(data[i]) << (8 * i);
    return value;
}

uint16_t lengthOfKind(const ReportBits &bits, int kind)
{
    uint64_t longest = 0;
    for (const auto &entry : bits) {
        if (entry.first.first == kind)
            longest = std::max(longest, entry.second);
    }
    if (longest == 0)
        return 0;
    // Rounds up: 12 bits take (12 + 7) / 8 = 2 bytes, so the length is 3 with the report ID.
    return uint16_t(std::min<uint64_t>((longest + 7) / 8 + 1, 0xFFFF));
}

void applyGlobal(uint8_t tag, uint32_t value, GlobalState &state, std::vector<GlobalState> &stack,
                 bool &numbered)
{
    switch (tag) {
    case kReportSize:
        state.reportSize = value;
        break;
    case kReportCount:
        state.reportCount = value;
        break;
    case kReportId:
        state.reportId = value;
        numbered = true;
        break;
    case kPush:
        stack.push_back(state);
        break;
    case kPop:
        if (!stack.empty()) {
            state = stack.back();
            stack.pop_back();
        }
        break;
    default:
        break;
    }
}

} // namespace

ReportDescriptorInfo parseReportDescriptor(const uint8_t *data, size_t size)
{
    ReportDescriptorInfo info;
    GlobalState state;
    std::vector<GlobalState> stack;
    ReportBits bits;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t prefix = data[pos];
        if (prefix == 0xFE) { // long item: size byte, tag byte, data
            if (pos + 1 >= size)
                break;
            pos += 3 + size_t(data[pos + 1]);
            continue;
        }
        // Two bits code the data size as 0, 1, 2 or 4 bytes. For the bytes 75 08 the prefix gives
        // one data byte, type 1 and tag 7, so the report size becomes 8.
        const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // An item cut off by the end stops the parse; what was counted before it still stands.
        if (pos + 1 + dataSize > size)
            break;
        const uint32_t value = itemValue(data + pos + 1, dataSize);
        const int type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        if (type == kGlobal) {
            applyGlobal(tag, value, state, stack, info.numberedReports);
        } else if (type == kMain && (tag == kInput || tag == kOutput || tag == kFeature)) {
            // Widened first, since the product of two 32-bit values can overflow 32 bits.
            bits[{tag, state.reportId}] += uint64_t(state.reportSize) * state.reportCount;
        }
        pos += 1 + dataSize;
    }
    info.lengths.input = lengthOfKind(bits, kInput);
    info.lengths.output = lengthOfKind(bits, kOutput);
    info.lengths.feature = lengthOfKind(bits, kFeature);
    return info;
}
