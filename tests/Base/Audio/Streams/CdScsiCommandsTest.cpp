/*
 * Checks the building of SCSI command blocks for CD drives and the parsing of their answers, using
 * hand-made bytes and no drive. The vendor name from INQUIRY and the presence of the capabilities
 * page decide the read command and its sector size, and the vendor also decides the MODE SELECT
 * list. Expected blocks are spelled out whole, so a shifted field or swapped byte order fails.
 */
#include "Base/Audio/Streams/CdScsiCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace CdScsi;

namespace {

// Copies only the bytes in use, so each comparison also checks the command's length of 6, 10 or 12
// bytes.
std::vector<uint8_t> bytesOf(const CommandBlock& block)
{
    return std::vector<uint8_t>(block.bytes.begin(), block.bytes.begin() + block.length);
}

} // namespace

TEST(CdScsiCommands, ReadCommandByVendorAndCapabilities)
{
    struct Case {
        const char* vendor; // 8 characters, space-padded as INQUIRY gives them
        bool mmc;
        ReadCommandKind kind;
        uint32_t sectorBytes;
    };
    // VendorD8 is the fallback for names without a rule. Matching respects case and the eighth
    // character: "cyberdrv" and "MATSHIT " miss the Read10 rules of "CyberDrv" and "MATSHITA" and
    // fall back. The capabilities page outranks the vendor, which also takes TOSHIBA from 2368
    // bytes back to 2352.
    const Case cases[] = {
        {"PLEXTOR ", false, ReadCommandKind::VendorD8, 2352},
        {"TOSHIBA ", false, ReadCommandKind::Read10, 2368},
        {"IBM     ", false, ReadCommandKind::Read10, 2368},
        {"DEC     ", false, ReadCommandKind::Read10, 2368},
        {"NEC     ", false, ReadCommandKind::Read10Nec, 2352},
        {"HP      ", false, ReadCommandKind::Read10, 2352},
        {"PHILIPS ", false, ReadCommandKind::Read10, 2352},
        {"IMS     ", false, ReadCommandKind::Read10, 2352},
        // Named by both the READ(10) rule and the later vendor-command one.
        {"RICOH   ", false, ReadCommandKind::VendorD8, 2352},
        {"SONY    ", false, ReadCommandKind::VendorD8, 2352},
        {"MATSHITA", false, ReadCommandKind::Read10, 2352},
        {"MATSHIT ", false, ReadCommandKind::VendorD8, 2352},
        {"CyberDrv", false, ReadCommandKind::Read10, 2352},
        {"cyberdrv", false, ReadCommandKind::VendorD8, 2352},
        {"UNKNOWN ", false, ReadCommandKind::VendorD8, 2352},
        // Any drive with the capabilities page reads with READ CD.
        {"TOSHIBA ", true, ReadCommandKind::ReadCd, 2352},
        {"PLEXTOR ", true, ReadCommandKind::ReadCd, 2352},
        {"NEC     ", true, ReadCommandKind::ReadCd, 2352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + (c.mmc ? " mmc" : ""));
        const ReadCommandChoice choice = chooseReadCommand(c.vendor, c.mmc);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.sectorBytes, c.sectorBytes);
    }
}

TEST(CdScsiCommands, ReadCommandBlocksByteForByte)
{
    // The low three bytes differ, so a wrong byte order shows; the address goes out high byte
    // first.
    const uint32_t lba = 0x00012345;
    EXPECT_EQ(bytesOf(readCommand(ReadCommandKind::Read10, lba, 16)),
              (std::vector<uint8_t>{0x28, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x10, 0}));
    // A count of 258 fills both count bytes, 7 and 8, with different values.
    EXPECT_EQ(bytesOf(readCommand(ReadCommandKind::Read10Nec, lba, 0x0102)),
              (std::vector<uint8_t>{0x28, 0, 0x00, 0x01, 0x23, 0x45, 0, 0x01, 0x02, 0}));
    // This command is 12 bytes long and holds a four-byte count in bytes 6 to 9.
    EXPECT_EQ(bytesOf(readCommand(ReadCommandKind::VendorD8, lba, 16)),
              (std::vector<uint8_t>{0xD8, 0, 0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x10, 0, 0}));
    // The two 0x10 bytes are unrelated: byte 8 ends the three-byte count of 16, byte 9 is a flag
    // for the data to return.
    EXPECT_EQ(bytesOf(readCommand(ReadCommandKind::ReadCd, lba, 16)),
              (std::vector<uint8_t>{0xBE, 0x04, 0x00, 0x01, 0x23, 0x45, 0, 0x00, 0x10, 0x10, 0, 0}));
}

TEST(CdScsiCommands, IdentificationAndTocCommands)
{
    EXPECT_EQ(bytesOf(inquiryCommand()), (std::vector<uint8_t>{0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(bytesOf(capabilitiesPageCommand(26)), (std::vector<uint8_t>{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 26, 0}));
    EXPECT_EQ(bytesOf(capabilitiesPageCommand(28)), (std::vector<uint8_t>{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 28, 0}));
    // The 12 is the size of the list that modeSelectParameters builds, so the two must change
    // together.
    EXPECT_EQ(bytesOf(modeSelectCommand()), (std::vector<uint8_t>{0x15, 0x10, 0, 0, 12, 0}));
    // 796 = 0x031C.
    EXPECT_EQ(bytesOf(readTocCommand()), (std::vector<uint8_t>{0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x1C, 0}));
    // 1214 is 0x04BE. Byte 2 selects the format: 0 for the plain TOC, 2 for the full one, 5 for
    // CD-Text.
    EXPECT_EQ(bytesOf(readFullTocCommand(1214)), (std::vector<uint8_t>{0x43, 0x02, 2, 0, 0, 0, 0, 0x04, 0xBE, 0}));
    EXPECT_EQ(bytesOf(readCdTextCommand(4)), (std::vector<uint8_t>{0x43, 0x02, 5, 0, 0, 0, 0, 0, 4, 0}));

    uint8_t page[26] = {};
    EXPECT_FALSE(answersCapabilitiesPage(page, sizeof page));
    page[9] = 0x18;
    EXPECT_TRUE(answersCapabilitiesPage(page, sizeof page));
    // Byte 9 decides the answer, and a length of 9 ends at byte 8, so the value still in the
    // buffer must not count.
    EXPECT_FALSE(answersCapabilitiesPage(page, 9));
}

TEST(CdScsiCommands, ModeSelectListsByVendor)
{
    // The last two bytes are the sector size: 0x0940 is 2368 and 0x0930 is 2352. The wide list
    // goes to the same three vendors for which chooseReadCommand gives 2368, so both must agree.
    const std::array<uint8_t, 12> wide = {0x00, 0x00, 0x00, 0x08, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x40};
    const std::array<uint8_t, 12> plain = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x30};
    for (const char* vendor : {"DEC     ", "IBM     ", "TOSHIBA "}) EXPECT_EQ(modeSelectParameters(vendor), wide) << vendor;
    for (const char* vendor : {"RICOH   ", "PLEXTOR ", "NEC     ", "TOSHIB  "})
        EXPECT_EQ(modeSelectParameters(vendor), plain) << vendor;
}

TEST(CdScsiCommands, InquiryFieldsAndShortAnswers)
{
    uint8_t answer[36];
    // Each letter shows its offset: the vendor starts at 8 ('i'), the product at 16 ('q') and the
    // revision at 32, where the alphabet has wrapped round to 'g'.
    for (uint32_t i = 0; i < 36; ++i) answer[i] = uint8_t('a' + i % 26);
    const InquiryData full = parseInquiry(answer, 36);
    EXPECT_EQ(vendorOf(full), "ijklmnop");
    EXPECT_EQ(std::string(full.product.data(), 16), "qrstuvwxyzabcdef");
    EXPECT_EQ(std::string(full.revision.data(), 4), "ghij");
    // An answer cut short leaves spaces, nothing read past it.
    const InquiryData cut = parseInquiry(answer, 12);
    // Twelve bytes reach only offsets 8 to 11 of the vendor field.
    EXPECT_EQ(vendorOf(cut), "ijkl    ");
    EXPECT_EQ(std::string(cut.revision.data(), 4), "    ");
}

TEST(CdScsiCommands, FirstSessionLeadOutFromTheFullToc)
{
    // Header, then descriptors: session 1's A0, A1, A2 (its lead-out at
    // 35:10:20), a track, session 2's A2.
    std::vector<uint8_t> answer = {0, 0, 1, 2};
    auto descriptor = [&](uint8_t session, uint8_t point, uint8_t m, uint8_t s, uint8_t f) {
        const uint8_t d[11] = {session, 0x10, 0, point, 0, 0, 0, 0, m, s, f};
        answer.insert(answer.end(), d, d + 11);
    };
    descriptor(1, 0xA0, 1, 0, 0);
    descriptor(1, 0xA1, 10, 0, 0);
    descriptor(1, 0x01, 0, 2, 0);
    // Session 2's lead-out comes before session 1's, so taking the first A2 found would give the
    // wrong result.
    descriptor(2, 0xA2, 60, 0, 0);
    descriptor(1, 0xA2, 35, 10, 20);
    // The length field does not count its own two bytes: 4 + 5 * 11 = 59 bytes in all, so it holds
    // 57.
    answer[1] = uint8_t(answer.size() - 2);
    // This is 158270 frames, the address as listed, without taking off the 150 frames before LBA
    // 0.
    const int32_t expected = 35 * 4500 + 10 * 75 + 20;
    EXPECT_EQ(firstSessionLeadOut(answer.data(), uint32_t(answer.size())), expected);
    // Cut before its last descriptor, or a header that does not reach it.
    EXPECT_EQ(firstSessionLeadOut(answer.data(), uint32_t(answer.size() - 1)), -1);
    // The header now claims 46 bytes, four descriptors. The fifth is still in the buffer but must
    // be ignored.
    answer[1] = uint8_t(answer.size() - 2 - 11);
    EXPECT_EQ(firstSessionLeadOut(answer.data(), uint32_t(answer.size())), -1);
    // Three bytes do not even hold the four-byte header.
    EXPECT_EQ(firstSessionLeadOut(answer.data(), 3), -1);
}
