/*
 * Walks a HID report descriptor item by item and adds up how many bits each report id carries in
 * each direction. Global items change a running state, main data items charge that state's size
 * times count to the current id in m_bits, and push and pop save and restore the state. An item
 * that breaks a check goes through fail(), which empties the tables, so no half-summed lengths are
 * left behind.
 */
#include "libs/hwl/HIDReportDescriptor.h"

#include <algorithm>

namespace Hcy::HWL {

namespace {

// Item types and the tags this parser acts on.
constexpr uint8_t kTypeMain = 0, kTypeGlobal = 1;
constexpr uint8_t kMainInput = 8, kMainOutput = 9, kMainCollection = 10, kMainFeature = 11, kMainEndCollection = 12;
constexpr uint8_t kGlobalReportSize = 7, kGlobalReportId = 8, kGlobalReportCount = 9, kGlobalPush = 10,
                  kGlobalPop = 11;
constexpr uint8_t kLongItemPrefix = 0xFE;

struct GlobalState {
    uint64_t reportSize = 0;
    uint64_t reportCount = 0;
    uint32_t reportId = 0;
};

} // namespace

void HIDReportDescriptor::clear()
{
    m_usesIds = false;
    for (auto& direction : m_bits) direction.fill(0);
}

bool HIDReportDescriptor::parse(const uint8_t* bytes, size_t length)
{
    clear();
    if (!bytes && length > 0) return false;
    GlobalState state;
    std::array<GlobalState, kMaxPushDepth> stack{};
    int32_t pushed = 0;
    int32_t depth = 0;
    size_t at = 0;
    while (at < length) {
        const uint8_t prefix = bytes[at];
        if (prefix == kLongItemPrefix) {
            // Long items carry vendor data only; their declared size must
            // still lie within the descriptor.
            if (length - at < 3) return fail();
            const size_t size = bytes[at + 1];
            if (length - at - 3 < size) return fail();
            at += 3 + size;
            continue;
        }
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        const size_t size = kSizes[prefix & 3];
        // at < length holds here, so length - at - 1 cannot wrap below zero.
        if (length - at - 1 < size) return fail();
        uint32_t data = 0;
        // Item data is little-endian: bytes 0x34 0x12 become 0x1234, and an item without data
        // reads as 0.
        for (size_t i = 0; i < size; ++i) data |= uint32_t(bytes[at + 1 + i]) << (8 * i);
        const uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;
        at += 1 + size;

        if (type == kTypeMain) {
            int32_t direction = -1;
            switch (tag) {
            case kMainInput: direction = Input; break;
            case kMainOutput: direction = Output; break;
            case kMainFeature: direction = Feature; break;
            case kMainCollection:
                if (++depth > kMaxCollectionDepth) return fail();
                break;
            case kMainEndCollection:
                if (--depth < 0) return fail();
                break;
            default: break;
            }
            if (direction >= 0) {
                // Several main items of one direction and id share this entry, so their bits
                // accumulate into one report.
                uint32_t& bits = m_bits[size_t(direction)][state.reportId];
                // Both factors come from 32-bit data, so the 64-bit product cannot wrap; size 8
                // and count 7 add 56 bits. Testing the product alone first keeps the sum after it
                // from wrapping too.
                const uint64_t added = state.reportSize * state.reportCount;
                if (added > kMaxReportBits || bits + added > kMaxReportBits) return fail();
                bits += uint32_t(added);
            }
        } else if (type == kTypeGlobal) {
            switch (tag) {
            case kGlobalReportSize: state.reportSize = data; break;
            case kGlobalReportCount: state.reportCount = data; break;
            case kGlobalReportId:
                // 0 is reserved and ids are one byte on the wire.
                if (data == 0 || data > 255) return fail();
                state.reportId = data;
                m_usesIds = true;
                break;
            case kGlobalPush:
                if (pushed >= kMaxPushDepth) return fail();
                stack[size_t(pushed++)] = state;
                break;
            case kGlobalPop:
                if (pushed == 0) return fail();
                // Brings back the report id along with size and count; m_usesIds stays set.
                state = stack[size_t(--pushed)];
                break;
            default: break;
            }
        }
        // Local items and reserved short items say nothing about sizes.
    }
    return true;
}

bool HIDReportDescriptor::fail()
{
    clear();
    return false;
}

uint32_t HIDReportDescriptor::reportLength(int32_t direction) const
{
    uint32_t longest = 0;
    bool any = false;
    // 57 bits round up to 8 bytes and give 9 with the id byte; an id with 0 bits counts as no
    // report.
    for (uint32_t id = 0; id < 256; ++id) {
        const uint32_t bits = m_bits[size_t(direction)][id];
        if (bits == 0) continue;
        any = true;
        longest = std::max(longest, (bits + 7) / 8);
    }
    return any ? longest + 1 : 0;
}

} // namespace Hcy::HWL
