/*
 * Feeds raw MIDI bytes to the parser in blocks and compares what its two callbacks deliver. Short
 * messages arrive as packed words with a time, SysEx messages as records whose contents the
 * Recorder copies for later checks. The order of the blocks matters, because the parser carries
 * running status, a half-received message and an open SysEx from one parse call to the next. The
 * last test handles a record directly, without a parser.
 */
#include "libs/ab/MidiParser.h"

#include "libs/gp/DebugOutput.h"
#include "tests/support/LibraryLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Hcy::AB;

namespace {

struct Sysex {
    uint32_t header;
    std::vector<uint8_t> payload;
    uint64_t time;
    uint32_t capacity;
};

// Feeds byte blocks to a parser and records what it delivers.
struct Recorder {
    // The callbacks capture this, so a Recorder must stay where it was built: a copy or a move
    // would leave them writing to the old object.
    explicit Recorder(uint32_t filter = 0) : parser(filter)
    {
        parser.setShortMessageCallback([this](uint32_t m, uint32_t lo, uint32_t hi) {
            shorts.push_back(m);
            times.push_back(uint64_t(hi) << 32 | lo);
        });
        parser.setSysExCallback([this](const SysExRecordShared& r) {
            // The payload is copied out, so the checks do not depend on how long the parser keeps
            // the record.
            sysex.push_back({r->headerWord(), std::vector<uint8_t>(r->payload(), r->payload() + r->length),
                             r->time, r->capacity()});
        });
    }
    void feed(std::vector<uint8_t> bytes, uint64_t time = 0)
    {
        // The 64-bit time goes in as a low and a high half, and the short message callback above
        // joins them again.
        parser.parse(bytes.data(), uint32_t(bytes.size()), uint32_t(time), uint32_t(time >> 32));
    }
    MidiParser parser;
    std::vector<uint32_t> shorts;
    std::vector<uint64_t> times;
    std::vector<Sysex> sysex;
};

} // namespace

TEST(MidiParser, ShortMessagesRunningStatusAndBlocks)
{
    // The status is the low byte of a word and the data bytes follow above it: 0x90 0x3C 0x64
    // becomes 0x643C90. With one data byte the third byte stays zero, as in 0x05C1. A clock inside
    // a note is delivered first and leaves the note intact.
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x00}}, {0x643C90, 0x003E90}},
        {"split over blocks", {{0x90, 0x3C}, {0x64}}, {0x643C90}},
        {"clock inside a note", {{0x90, 0xF8, 0x3C, 0x64}}, {0xF8, 0x643C90}},
        {"program change has one data byte", {{0xC1, 0x05, 0x06}}, {0x05C1, 0x06C1}},
        {"song position, no running status", {{0xF2, 0x10, 0x20, 0x30}}, {0x2010F2}},
        {"data without status is ignored", {{0x3C, 0x64, 0x80, 0x3C, 0x00}}, {0x003C80}},
        {"stray end of exclusive", {{0xF7, 0x3C, 0x64}}, {}},
        {"active sensing never delivered", {{0xFE, 0xFD, 0xFA}}, {0xFA}},
    };
    for (const auto& c : cases) {
        Recorder r;
        // Each block is a parse call of its own, so the split note passes only if the parser
        // remembers its first two bytes.
        for (const auto& b : c.blocks)
            r.feed(b);
        EXPECT_EQ(r.shorts, c.expected) << c.what;
    }
}

TEST(MidiParser, StatusFilterDropsFilteredBytes)
{
    // The set bits of 0xE070 are 4, 5, 6, 13, 14 and 15, matching the low digit of the status
    // bytes 0xF4 to 0xF6 and 0xFD to 0xFF. Bit 8 is clear, so the clock 0xF8 gets through.
    Recorder r(0xE070);
    r.feed({0xFE, 0xFF, 0xF8, 0xF4, 0xF5, 0xF6, 0x90, 0x40, 0x7F});
    EXPECT_EQ(r.shorts, (std::vector<uint32_t>{0xF8, 0x7F4090}));

    // With no filter 0xFF is delivered, which shows that the mask above is what held it back.
    Recorder unfiltered;
    unfiltered.feed({0xFF});
    EXPECT_EQ(unfiltered.shorts, (std::vector<uint32_t>{0xFF}));
}

TEST(MidiParser, TimeStampIsPassedThrough)
{
    Recorder r;
    // Wider than 32 bits on purpose: the halves are 0x1234 and 0x56789ABC, so losing or swapping
    // one changes the result.
    const uint64_t t = 0x123456789ABCull;
    r.feed({0xB0, 0x07, 0x40}, t);
    r.feed({0xF0, 0x7E, 0x01}, 1);
    r.feed({0x02, 0xF7}, t);
    ASSERT_EQ(r.times.size(), 1u);
    EXPECT_EQ(r.times[0], t);
    ASSERT_EQ(r.sysex.size(), 1u);
    EXPECT_EQ(r.sysex[0].time, t); // the block of the closing byte
}

TEST(MidiParser, SysExIsCollectedAcrossBlocks)
{
    Recorder r;
    r.feed({0xF0, 0x7E});
    r.feed({0x01, 0xF8, 0x02}); // a clock inside the SysEx
    r.feed({0xF7});
    ASSERT_EQ(r.sysex.size(), 1u);
    // Only the low two header bytes are compared, 0xF0 and then the id 0x7E.
    EXPECT_EQ(r.sysex[0].header & 0xFFFF, 0x7EF0u);
    EXPECT_EQ(r.sysex[0].payload, (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(r.shorts, (std::vector<uint32_t>{0xF8}));
}

TEST(MidiParser, LongSysExGrowsTheRecord)
{
    Recorder r;
    // The payload values are masked to 7 bits because a byte of 0x80 or more would be taken as a
    // status and end the SysEx.
    std::vector<uint8_t> msg = {0xF0, 0x41};
    for (int i = 0; i < 300; ++i)
        msg.push_back(uint8_t(i & 0x7F));
    msg.push_back(0xF7);
    r.feed(msg);
    ASSERT_EQ(r.sysex.size(), 1u);
    ASSERT_EQ(r.sysex[0].payload.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(r.sysex[0].payload[i], uint8_t(i & 0x7F));
    EXPECT_EQ(r.sysex[0].capacity, 512u); // 128 -> 256 -> 512
}

// A sender that starts a SysEx and never ends it made the parser hold
// every byte it sent (256 MiB held 256 MiB).
TEST(MidiParser, ASysExIsDroppedAtItsLimitAndItsMemoryGivenBack)
{
    TestSupport::LibraryLogCapture log;
    Recorder r;
    r.feed({0xF0, 0x7D});
    const std::vector<uint8_t> kilobyte(1024, 0x55);
    // Sends 1 MiB in all, sixteen times the limit. The held capacity is checked after every block,
    // so a passing excess would be seen too.
    for (int i = 0; i < 1024; ++i) {
        r.feed(kilobyte);
        ASSERT_LE(r.parser.heldRecordCapacity(), MidiParser::kMaxSysExBytes) << "after " << i + 1 << " KiB";
    }
    r.feed({0xF7});
    EXPECT_TRUE(r.sysex.empty());
    EXPECT_EQ(r.parser.heldRecordCapacity(), 0u);
    EXPECT_EQ(r.parser.droppedSysExCount(), 1u);
    // One warning for the whole message, however many blocks arrive after the limit is passed.
    EXPECT_EQ(log.text(), "WARNING: MIDI: a SysEx message longer than 65536 bytes was dropped (1 so far)\n");

    // A message of exactly the limit passes whole, and the parser goes on
    // with what follows.
    std::vector<uint8_t> longest = {0xF0, 0x7D};
    // The two extra bytes are 0xF0 and the id, which do not count towards the limit; the payload
    // alone is exactly kMaxSysExBytes long.
    longest.resize(2 + MidiParser::kMaxSysExBytes, 0x11);
    longest.insert(longest.end(), {0xF7, 0x90, 0x3C, 0x64});
    r.feed(longest);
    ASSERT_EQ(r.sysex.size(), 1u);
    EXPECT_EQ(r.sysex[0].payload.size(), size_t(MidiParser::kMaxSysExBytes));
    EXPECT_EQ(r.shorts, (std::vector<uint32_t>{0x643C90}));
    EXPECT_EQ(r.parser.droppedSysExCount(), 1u);
}

TEST(MidiParser, ManufacturerFilter)
{
    const std::vector<uint8_t> novation = {0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7};
    // The filter holds the id with its first byte in bits 16 to 23: 00 20 29 is 0x002029, and the
    // one-byte id 0x41 is 0x41 << 16. A filter of 0 lets every id through.
    const struct { uint32_t filter; std::vector<uint8_t> bytes; size_t delivered; } cases[] = {
        {0x2029, novation, 1},
        {0x2030, novation, 0},
        {0, novation, 1},
        {0x41u << 16, {0xF0, 0x41, 0x10, 0xF7}, 1},
        {0x42u << 16, {0xF0, 0x41, 0x10, 0xF7}, 0},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.parser.setManufacturerFilter(c.filter);
        r.feed(c.bytes);
        EXPECT_EQ(r.sysex.size(), c.delivered) << std::hex << c.filter;
    }
    Recorder r;
    r.feed(novation);
    ASSERT_EQ(r.sysex.size(), 1u);
    // The header bytes F0 00 20 29 read as one word with the first byte lowest.
    EXPECT_EQ(r.sysex[0].header, 0x292000F0u);
    EXPECT_EQ(r.sysex[0].payload, (std::vector<uint8_t>{0x01}));
}

TEST(MidiParser, StatusByteCancelsSysExAndStartsItsOwnMessage)
{
    std::vector<std::string> lines;
    Hcy::GP::setDebugChannelEnabled("AB.MidiParser", true);
    // The sink writes to a local vector, so it is removed right after the feeding and before any
    // ASSERT, which could return early and leave it pointing at a dead object.
    Hcy::GP::setDebugOutputSink([&](std::string_view line) { lines.emplace_back(line); });
    Recorder r;
    r.feed({0xF0, 0x41, 0x10, 0x90, 0x3C, 0x64});
    // A completed SysEx and a plain message write nothing.
    r.feed({0xF0, 0x7E, 0x01, 0xF7, 0x80, 0x3C, 0x00});
    Hcy::GP::setDebugOutputSink({});
    Hcy::GP::setDebugChannelEnabled("AB.MidiParser", false);
    ASSERT_EQ(r.sysex.size(), 1u);
    EXPECT_EQ(r.shorts, (std::vector<uint32_t>{0x643C90, 0x003C80}));
    EXPECT_EQ(lines, (std::vector<std::string>{"AB.MidiParser: Cancelled invalid SysEx message.\n"}));
    r.sysex.clear();

    // The record kept from the cancelled SysEx does not leak into the next one.
    r.feed({0xF0, 0x7E, 0x05, 0xF7});
    ASSERT_EQ(r.sysex.size(), 1u);
    EXPECT_EQ(r.sysex[0].payload, (std::vector<uint8_t>{0x05}));
}

TEST(MidiParser, SysExWithoutPayloadIsAFreshEmptyRecord)
{
    Recorder r;
    // The kept record held three payload bytes, so a length that is not reset would show up in the
    // empty message that follows.
    r.feed({0xF0, 0x41, 0x01, 0x02, 0x03, 0x90}); // cancelled, record kept by the parser
    r.feed({0xF0, 0x42, 0xF7});
    ASSERT_EQ(r.sysex.size(), 1u);
    EXPECT_TRUE(r.sysex[0].payload.empty());
    EXPECT_EQ(r.sysex[0].header & 0xFFFF, 0x42F0u);

    // The same empty message on a parser that has no earlier record to reuse.
    Recorder fresh;
    fresh.feed({0xF0, 0x7E, 0xF7});
    ASSERT_EQ(fresh.sysex.size(), 1u);
    EXPECT_TRUE(fresh.sysex[0].payload.empty());
}

TEST(MidiEventRecord, SizesAndSetByte)
{
    MidiSysExEvent* r = createEventRecord(3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->size, 40u);
    EXPECT_EQ(r->capacity(), 4u);
    EXPECT_EQ(r->kind, uint32_t(kMidiSysEx));
    EXPECT_EQ(r->message[0], 0xF0);
    r->setByte(2, 0x11);
    EXPECT_EQ(r->length, 3u);
    // The room is 4, so index 4 is the first one outside it; the write is ignored and the length
    // stays 3.
    r->setByte(4, 0x22); // beyond the room
    EXPECT_EQ(r->length, 3u);
    EXPECT_EQ(growEventRecord(r, 4, true), r); // same room: unchanged
    // Ten bytes round up to a room of 12, and 36 more make the size 48.
    growEventRecord(r, 10, true);
    EXPECT_EQ(r->capacity(), 12u);
    EXPECT_EQ(r->size, 48u);
    EXPECT_EQ(r->length, 3u);
    EXPECT_EQ(r->payload()[2], 0x11);
    freeEventRecord(r);
}
