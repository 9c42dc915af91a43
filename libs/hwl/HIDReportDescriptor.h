#pragma once
// The report lengths a HID device's report descriptor declares, read from
// the descriptor bytes the kernel hands out (hidraw's HIDIOCGRDESC).
//
// Only what sizing the reports needs is followed: the main items Input,
// Output and Feature add Report Size x Report Count bits to the report of
// the current Report ID; Push and Pop save and restore the global state;
// collections only nest. Usages, logical ranges and units are skipped.
//
// Lengths are given the way the controller code expects them: a report's
// bytes with one leading report-id byte counted, whether or not the device
// numbers its reports (an unnumbered report travels with a 0 byte in front
// on our side, so byte 0 is always the report id). A direction without any
// report has length 0.
//
// The descriptor comes from the device, so nothing in it is trusted: items
// cut short, long items whose length runs past the end, report ids outside
// 1..255, sizes whose product overflows a report, nesting or push depths
// past a limit all make the parse fail instead of giving lengths.

#include <array>
#include <cstddef>
#include <cstdint>

namespace Hcy::HWL {

class HIDReportDescriptor {
public:
    enum Direction : int32_t { Input = 0, Output = 1, Feature = 2 };
    static constexpr int32_t kDirections = 3;
    // A report larger than this is no report a controller sends: the
    // kernel's own limit for one HID report is 16 KiB.
    static constexpr uint32_t kMaxReportBits = 16384u * 8u;
    static constexpr int32_t kMaxCollectionDepth = 64;
    static constexpr int32_t kMaxPushDepth = 16;

    // False for a descriptor that cannot be trusted (see above); the
    // lengths then stay 0.
    bool parse(const uint8_t* bytes, size_t length);

    bool usesReportIds() const { return m_usesIds; }
    // The payload bits declared for a report id of a direction (id 0 is the
    // single report of a device without report ids).
    uint32_t reportBits(int32_t direction, uint8_t reportId) const { return m_bits[size_t(direction)][reportId]; }
    // Payload bytes of that report, without the report-id byte.
    uint32_t payloadBytes(int32_t direction, uint8_t reportId) const
    {
        return (reportBits(direction, reportId) + 7) / 8;
    }
    // The longest report of the direction plus the report-id byte; 0 when
    // the direction has no report.
    uint32_t reportLength(int32_t direction) const;
    uint32_t inputReportLength() const { return reportLength(Input); }
    uint32_t outputReportLength() const { return reportLength(Output); }
    // Whether the device declares a report of this id for the direction.
    bool hasReport(int32_t direction, uint8_t reportId) const { return m_bits[size_t(direction)][reportId] > 0; }

private:
    void clear();
    bool fail();

    bool m_usesIds = false;
    std::array<std::array<uint32_t, 256>, kDirections> m_bits{};
};

} // namespace Hcy::HWL
