/*
 * Encodes SCSI commands for a CD drive byte by byte and picks the needed values out of its
 * answers; sending them is left to the caller. The vendor from parseInquiry and the result of
 * answersCapabilitiesPage are what chooseReadCommand turns into a command kind and sector size,
 * and readCommand then encodes reads of that kind. Nothing is remembered between calls, so the
 * caller keeps the choice. Blocks start zeroed, so the builders leave reserved bytes alone.
 */
#include "Base/Audio/Streams/CdScsiCommands.h"

#include "Base/Audio/Streams/CdToc.h"

#include <algorithm>
#include <initializer_list>

namespace CdScsi {

namespace {

// A vendor shorter than a name cannot match, because substr stops at its end; the space padding
// after a vendor id needs no trimming.
bool startsWithAny(std::string_view vendor, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names)
        if (vendor.substr(0, name.size()) == name) return true;
    return false;
}

// The index is unchecked, so `at` must leave room for four bytes: 0x00012345 at 2 puts 00 01 23 45
// in bytes 2-5.
void putBigEndian32(CommandBlock& block, size_t at, uint32_t value)
{
    block.bytes[at] = uint8_t(value >> 24);
    block.bytes[at + 1] = uint8_t(value >> 16);
    block.bytes[at + 2] = uint8_t(value >> 8);
    block.bytes[at + 3] = uint8_t(value);
}

void putBigEndian16(CommandBlock& block, size_t at, uint16_t value)
{
    block.bytes[at] = uint8_t(value >> 8);
    block.bytes[at + 1] = uint8_t(value);
}

CommandBlock readToc(uint8_t format, uint16_t allocation)
{
    CommandBlock block;
    block.length = 10;
    block.bytes[0] = 0x43;
    block.bytes[1] = 0x02; // addresses as MSF
    block.bytes[2] = format;
    putBigEndian16(block, 7, allocation);
    return block;
}

} // namespace

InquiryData parseInquiry(const uint8_t* answer, uint32_t size)
{
    InquiryData data;
    // A short answer leaves blanks, just like an id's own padding: with size 12 only the first
    // four vendor characters are filled.
    data.vendor.fill(' ');
    data.product.fill(' ');
    data.revision.fill(' ');
    if (!answer) return data;
    for (uint32_t i = 0; i < 8 && 8 + i < size; ++i) data.vendor[i] = char(answer[8 + i]);
    for (uint32_t i = 0; i < 16 && 16 + i < size; ++i) data.product[i] = char(answer[16 + i]);
    for (uint32_t i = 0; i < 4 && 32 + i < size; ++i) data.revision[i] = char(answer[32 + i]);
    return data;
}

// The view points into `data` and keeps the padding, so `data` must outlive it.
std::string_view vendorOf(const InquiryData& data) { return std::string_view(data.vendor.data(), data.vendor.size()); }

ReadCommandChoice chooseReadCommand(std::string_view vendor, bool mmc)
{
    ReadCommandChoice choice{ReadCommandKind::VendorD8, 2352};
    if (startsWithAny(vendor, {"HP", "PHILIPS", "KODAK", "MITSUMI", "GRUNDIG", "PLASMON", "IMS", "RICOH"}))
        choice.kind = ReadCommandKind::Read10;
    if (startsWithAny(vendor, {"TOSHIBA", "IBM", "DEC"})) {
        choice.kind = ReadCommandKind::Read10;
        choice.sectorBytes = 2368;
    }
    // The last three rules are one chain: RICOH, read with READ(10) above,
    // ends on the vendor command here.
    if (startsWithAny(vendor, {"NEC"}))
        choice.kind = ReadCommandKind::Read10Nec;
    else if (startsWithAny(vendor, {"SONY", "HITACHI", "PLEXTOR", "TEAC", "RICOH"}))
        choice.kind = ReadCommandKind::VendorD8;
    else if (vendor.substr(0, 8) == "MATSHITA" || startsWithAny(vendor, {"Cyber"}))
        choice.kind = ReadCommandKind::Read10;
    // Replaces both fields, so an MMC drive from TOSHIBA goes back from 2368 to 2352 bytes.
    if (mmc) choice = ReadCommandChoice{ReadCommandKind::ReadCd, 2352};
    return choice;
}

// Only the 0xD8 command carries the full count. The other kinds keep its low 16 bits, so 65536
// sectors would be encoded as 0; callers must split longer reads.
CommandBlock readCommand(ReadCommandKind kind, uint32_t lba, uint32_t sectors)
{
    CommandBlock block;
    switch (kind) {
    case ReadCommandKind::Read10:
    case ReadCommandKind::Read10Nec:
        block.length = 10;
        block.bytes[0] = 0x28;
        putBigEndian32(block, 2, lba);
        putBigEndian16(block, 7, uint16_t(sectors));
        break;
    case ReadCommandKind::VendorD8:
        block.length = 12;
        block.bytes[0] = 0xD8;
        putBigEndian32(block, 2, lba);
        putBigEndian32(block, 6, sectors);
        break;
    case ReadCommandKind::ReadCd:
        block.length = 12;
        block.bytes[0] = 0xBE;
        block.bytes[1] = 0x04; // expected sector type: CD-DA
        putBigEndian32(block, 2, lba);
        putBigEndian16(block, 7, uint16_t(sectors));
        block.bytes[9] = 0x10; // user data only: the 2352 audio bytes
        break;
    }
    return block;
}

CommandBlock inquiryCommand()
{
    CommandBlock block;
    block.length = 6;
    block.bytes[0] = 0x12;
    block.bytes[4] = uint8_t(kInquiryBytes);
    return block;
}

CommandBlock capabilitiesPageCommand(uint16_t allocation)
{
    CommandBlock block;
    block.length = 10;
    block.bytes[0] = 0x5A;
    block.bytes[2] = 0x2A; // current values of the CD capabilities page
    putBigEndian16(block, 7, allocation);
    return block;
}

bool answersCapabilitiesPage(const uint8_t* answer, uint32_t size) { return answer && size > 9 && answer[9] != 0; }

CommandBlock modeSelectCommand()
{
    CommandBlock block;
    block.length = 6;
    block.bytes[0] = 0x15;
    block.bytes[1] = 0x10; // page format
    // The size of the array modeSelectParameters returns: 4 header bytes and an 8-byte block
    // descriptor.
    block.bytes[4] = 12;
    return block;
}

std::array<uint8_t, 12> modeSelectParameters(std::string_view vendor)
{
    // Header: mode data length 0, medium type 0, device-specific 0, block
    // descriptor length 8; then density, 3 bytes of block count (0: all),
    // a reserved byte and the 3-byte block length.
    if (startsWithAny(vendor, {"DEC", "IBM", "TOSHIBA"}))
        return {0x00, 0x00, 0x00, 0x08, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x40};
    // 0x0930 is 2352 and 0x0940 above is 2368. Vendors and sizes match those in chooseReadCommand
    // and must change together with them.
    return {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x30};
}

CommandBlock readTocCommand() { return readToc(0, kReadTocAllocation); }

CommandBlock readFullTocCommand(uint16_t allocation) { return readToc(2, allocation); }

CommandBlock readCdTextCommand(uint16_t allocation) { return readToc(5, allocation); }

int32_t firstSessionLeadOut(const uint8_t* answer, uint32_t size)
{
    // Header: 2 bytes of length (counting what follows them), first and
    // last session; then 11-byte descriptors: session, ADR/control, TNO,
    // point, min, sec, frame, zero, pmin, psec, pframe.
    constexpr uint32_t kHeader = 4;
    constexpr uint32_t kDescriptor = 11;
    if (!answer || size < kHeader) return -1;
    // The length field does not count its own two bytes. With 46 in it and 100 bytes received, the
    // end is 48: the header and four whole descriptors.
    const uint32_t end = std::min<uint32_t>(size, (uint32_t(answer[0]) << 8 | answer[1]) + 2);
    for (uint32_t at = kHeader; at + kDescriptor <= end; at += kDescriptor) {
        const uint8_t* d = answer + at;
        // For point 0xA2 the lead-out time is in the last three bytes: 74:12:30 gives 333000 + 900
        // + 30 = 333930 frames, pre-gap included.
        if (d[0] == 1 && d[3] == 0xA2) return msfToFrames(makeMsf(d[8], d[9], d[10]));
    }
    return -1;
}

} // namespace CdScsi
