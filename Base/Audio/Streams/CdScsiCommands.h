#pragma once
// SCSI/MMC command blocks of a CD drive and the choice of the command that
// reads digital audio, as bytes for a SCSI pass-through (Linux SG_IO).
// Drives differ in how they hand out CD-DA sectors: older ones need a
// vendor command or a block size set by MODE SELECT, MMC drives all take
// READ CD. The drive access identifies a drive with INQUIRY and the CD
// capabilities mode page and keeps the read command this chooses.
//
// Multi-byte numbers in command blocks are big-endian. Pure functions.

#include <array>
#include <cstdint>
#include <string_view>

namespace CdScsi {

struct CommandBlock {
    std::array<uint8_t, 12> bytes{};
    uint8_t length = 0; // 6, 10 or 12
};

// The read command kinds. In every one the sector address (LBA) is in bytes
// 2-5.
enum class ReadCommandKind : int32_t {
    Read10 = 0,     // READ(10) 0x28, sector count in bytes 7-8
    Read10Nec = 1,  // READ(10) 0x28 as well through a pass-through
    VendorD8 = 2,   // 0xD8 (12 bytes), sector count in bytes 6-9
    ReadCd = 3,     // READ CD 0xBE: byte 1 0x04 (CD-DA), count in bytes 7-8, byte 9 0x10 (user data)
};

struct ReadCommandChoice {
    ReadCommandKind kind = ReadCommandKind::VendorD8;
    uint32_t sectorBytes = 2352; // 2368 where the drive adds 16 bytes to every sector
};

// INQUIRY answer: 36 bytes; vendor id in bytes 8-15, product id 16-31,
// revision 32-35 (space-padded ASCII).
constexpr uint32_t kInquiryBytes = 36;
struct InquiryData {
    std::array<char, 8> vendor{};
    std::array<char, 16> product{};
    std::array<char, 4> revision{};
};
InquiryData parseInquiry(const uint8_t* answer, uint32_t size);
std::string_view vendorOf(const InquiryData& data);

// By the vendor id (each name compared with its start; later rules
// override earlier ones): every drive 0xD8; HP, PHILIPS, KODAK, MITSUMI,
// GRUNDIG, PLASMON, IMS and RICOH READ(10); TOSHIBA, IBM and DEC READ(10)
// with 2368-byte sectors; NEC kind 1; otherwise SONY, HITACHI, PLEXTOR,
// TEAC and RICOH 0xD8; otherwise MATSHITA (all 8 characters) and names
// starting "Cyber" READ(10). An MMC drive (one that answers the CD
// capabilities page) reads with READ CD and 2352-byte sectors whatever its
// vendor.
ReadCommandChoice chooseReadCommand(std::string_view vendor, bool mmc);

// The block that reads `sectors` sectors from `lba` with a command kind.
CommandBlock readCommand(ReadCommandKind kind, uint32_t lba, uint32_t sectors);

// INQUIRY 0x12, 36 bytes allocated.
CommandBlock inquiryCommand();
// MODE SENSE(10) 0x5A for page 0x2A (CD capabilities), `allocation` bytes.
CommandBlock capabilitiesPageCommand(uint16_t allocation);
// The capabilities page was answered: the answer carries the page after the
// 8-byte mode parameter header, and its length byte (byte 9) is not 0.
bool answersCapabilitiesPage(const uint8_t* answer, uint32_t size);
// The two allocations tried for the page, the second when the first fails
// or answers no page.
constexpr uint16_t kCapabilitiesFirstAllocation = 26;
constexpr uint16_t kCapabilitiesSecondAllocation = 28;

// MODE SELECT(6) 0x15 with the page-format bit (byte 1 0x10) and a 12-byte
// parameter list (byte 4).
CommandBlock modeSelectCommand();
// The parameter list: a 4-byte header with block-descriptor length 8 and
// one block descriptor. DEC, IBM and TOSHIBA: density 0x82, block length
// 2368; every other vendor: density 0, block length 2352.
std::array<uint8_t, 12> modeSelectParameters(std::string_view vendor);

// READ TOC 0x43 with the MSF bit (byte 1 0x02), format 0, track 0, 796
// bytes allocated (bytes 7-8).
constexpr uint16_t kReadTocAllocation = 796;
CommandBlock readTocCommand();
// READ TOC format 2 (the full TOC, sessions and their lead-outs) and
// format 5 (CD-Text), MSF addresses, `allocation` bytes.
CommandBlock readFullTocCommand(uint16_t allocation);
CommandBlock readCdTextCommand(uint16_t allocation);

// The absolute frame of session 1's lead-out in a full-TOC answer (the
// point 0xA2 descriptor of session 1), or -1 when the answer has none.
// Reads only within `size` and the length the answer's header gives.
int32_t firstSessionLeadOut(const uint8_t* answer, uint32_t size);

} // namespace CdScsi
