#include "Base/Audio/Streams/CdToc.h"

#include "tests/support/FakeCdDrive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TestSupport::addCdTextPack;
using TestSupport::makeCdToc;

namespace {

int32_t msf(int32_t m, int32_t s, int32_t f) { return m * kCdFramesPerMinute + s * kCdFramesPerSecond + f; }

const std::string& text(const CdToc& toc, int32_t type, int32_t entry)
{
    return toc.text->entries[size_t(type)][size_t(entry)];
}

} // namespace

TEST(CdToc, PackedMsfBothWays)
{
    struct Case {
        int32_t frames;
        uint32_t minutes, seconds, frame;
    };
    const Case cases[] = {{0, 0, 0, 0}, {150, 0, 2, 0}, {74, 0, 0, 74}, {75, 0, 1, 0}, {4499, 0, 59, 74},
                          {msf(3, 30, 45), 3, 30, 45}, {msf(79, 59, 74), 79, 59, 74}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const uint32_t packed = packMsf(c.frames);
        EXPECT_EQ(packed, c.minutes | c.seconds << 8 | c.frame << 16);
        EXPECT_EQ(msfToFrames(packed), c.frames);
    }
}

TEST(CdToc, TrackOneAtTwoSecondsIsSectorZeroAndLengthsRoundToSeconds)
{
    // 00:02:00 to 03:30:45 is 03:28:45, 208.6 seconds.
    CdToc toc;
    ASSERT_TRUE(buildCdToc(makeCdToc({msf(3, 28, 45), 4500}), toc));
    EXPECT_EQ(toc.trackCount, 2);
    EXPECT_EQ(toc.firstSector(0), 0);
    EXPECT_EQ(toc.lengthSectors(0), msf(3, 28, 45));
    EXPECT_EQ(msfToRoundedSeconds(toc.length[0]), 209);
    EXPECT_EQ(toc.firstSector(1), msf(3, 28, 45));
    EXPECT_EQ(msfToRoundedSeconds(toc.length[1]), 60);
    // 37 frames is less than half a second, 38 more.
    EXPECT_EQ(msfToRoundedSeconds(packMsf(75 + 37)), 1);
    EXPECT_EQ(msfToRoundedSeconds(packMsf(75 + 38)), 2);
}

TEST(CdToc, DataTracks)
{
    // A disc of one data track has no tracks.
    CdToc dataOnly;
    ASSERT_TRUE(buildCdToc(makeCdToc({300000}, {1}), dataOnly));
    EXPECT_EQ(dataOnly.trackCount, 0);

    // A data track first (mixed-mode CD): the audio tracks after it stay.
    CdToc mixedMode;
    ASSERT_TRUE(buildCdToc(makeCdToc({5000, 1000, 1000}, {1}), mixedMode));
    EXPECT_EQ(mixedMode.trackCount, 3);
    EXPECT_EQ(mixedMode.lengthSectors(0), 0);
    EXPECT_EQ(mixedMode.lengthSectors(2), 1000);
}

TEST(CdToc, EnhancedCdEndsItsLastAudioTrackAtTheFirstSessionsLeadOut)
{
    std::vector<int32_t> lengths(10, 9000);
    // The data session starts 11400 frames after the audio session's
    // lead-out (lead-out, lead-in and pre-gap of the second session).
    lengths.back() = 9000 + 11400;
    lengths.push_back(60000);
    CdRawToc raw = makeCdToc(lengths, {11});
    const int32_t track10Start = kCdPregapFrames + 9 * 9000;
    raw.firstSessionLeadOut = track10Start + 9000;
    CdToc toc;
    ASSERT_TRUE(buildCdToc(raw, toc));
    EXPECT_EQ(toc.trackCount, 10);
    EXPECT_EQ(toc.lengthSectors(9), 9000 - kCdSessionEndTrim);
    EXPECT_EQ(toc.lengthSectors(8), 9000);

    // Without the first session's lead-out the track's end is unknown.
    raw.firstSessionLeadOut = -1;
    ASSERT_TRUE(buildCdToc(raw, toc));
    EXPECT_EQ(toc.trackCount, 10);
    EXPECT_EQ(toc.lengthSectors(9), 0);
}

TEST(CdToc, RefusesTocsThatDoNotNumberTheirTracksFromOne)
{
    CdRawToc raw = makeCdToc({1000, 1000});
    CdToc toc;

    CdRawToc secondDisc = raw;
    secondDisc.firstTrack = 2;
    EXPECT_FALSE(buildCdToc(secondDisc, toc));
    EXPECT_EQ(toc.trackCount, 0);

    CdRawToc tooMany = raw;
    tooMany.lastTrack = 120;
    EXPECT_FALSE(buildCdToc(tooMany, toc));

    CdRawToc short_ = raw;
    short_.lastTrack = 3; // three tracks, descriptors for two and the lead-out
    EXPECT_FALSE(buildCdToc(short_, toc));

    CdRawToc none = raw;
    none.lastTrack = 0;
    EXPECT_FALSE(buildCdToc(none, toc));
}

TEST(CdToc, NinetyNineTracksFillTheTableWithTheLeadOut)
{
    CdRawToc raw = makeCdToc(std::vector<int32_t>(99, 200));
    ASSERT_EQ(raw.descriptorCount, 100);
    // A drive that hands out more descriptors than a disc can hold: dropped.
    EXPECT_FALSE(raw.add(100, 0, packMsf(999999)));
    EXPECT_EQ(raw.descriptorCount, 100);
    CdToc toc;
    ASSERT_TRUE(buildCdToc(raw, toc));
    EXPECT_EQ(toc.trackCount, 99);
    EXPECT_EQ(toc.lengthSectors(98), 200);
    EXPECT_EQ(msfToFrames(toc.start[99]), kCdPregapFrames + 99 * 200);
}

TEST(CdToc, AddressesGoingBackwardsGiveNoLength)
{
    CdRawToc raw = makeCdToc({1000, 1000});
    raw.descriptors[1].address = packMsf(50); // before track 1
    CdToc toc;
    ASSERT_TRUE(buildCdToc(raw, toc));
    EXPECT_EQ(toc.lengthSectors(0), 0);
}

TEST(CdText, PiecesFillTheirTracksInTurn)
{
    CdToc toc;
    ASSERT_TRUE(buildCdToc(makeCdToc({1000, 1000, 1000, 1000, 1000}), toc));
    std::vector<uint8_t> answer;
    addCdTextPack(answer, 0x80, 0, "Album\0Title\0");  // disc title, then track 1's
    addCdTextPack(answer, 0x80, 3, "Alpha\0Bravo1");   // five letters, 0, six letters
    addCdTextPack(answer, 0x80, 4, "23\0Charlie\0\0"); // track 4 goes on, track 5, a track 6 that is not there
    addCdTextPack(answer, 0x81, 2, "Performer\0\0\0");
    addCdTextPack(answer, 0x8F, 1, "Sixteenth\0\0\0");
    addCdTextPack(answer, 0x90, 1, "Seventeenth\0"); // type index 16: skipped
    addCdTextPack(answer, 0x7F, 1, "NotText\0\0\0\0\0");
    parseCdText(answer.data(), answer.size(), toc.trackCount, toc);
    ASSERT_TRUE(toc.text);
    EXPECT_EQ(text(toc, 0, 0), "Album");
    EXPECT_EQ(text(toc, 0, 1), "Title");
    EXPECT_EQ(text(toc, 0, 3), "Alpha");
    EXPECT_EQ(text(toc, 0, 4), "Bravo123");
    EXPECT_EQ(text(toc, 0, 5), "Charlie");
    EXPECT_EQ(text(toc, 1, 2), "Performer");
    EXPECT_EQ(text(toc, 15, 1), "Sixteenth");
    for (const auto& type : toc.text->entries)
        for (size_t entry = 6; entry < type.size(); ++entry) EXPECT_TRUE(type[entry].empty()) << entry;
}

TEST(CdText, ReadsNoFurtherThanTheAnswerAndItsHeaderReach)
{
    CdToc toc;
    ASSERT_TRUE(buildCdToc(makeCdToc({1000, 1000}), toc));
    std::vector<uint8_t> answer;
    addCdTextPack(answer, 0x80, 1, "One\0\0\0\0\0\0\0\0\0");
    addCdTextPack(answer, 0x80, 2, "Two\0\0\0\0\0\0\0\0\0");
    // Cut inside the second pack: only the first is whole.
    parseCdText(answer.data(), answer.size() - 1, toc.trackCount, toc);
    ASSERT_TRUE(toc.text);
    EXPECT_EQ(text(toc, 0, 1), "One");
    EXPECT_EQ(text(toc, 0, 2), "");

    // A header that counts one pack of the two handed over.
    CdToc second;
    ASSERT_TRUE(buildCdToc(makeCdToc({1000, 1000}), second));
    answer[0] = 0;
    answer[1] = 2 + 18;
    parseCdText(answer.data(), answer.size(), second.trackCount, second);
    EXPECT_EQ(text(second, 0, 1), "One");
    EXPECT_EQ(text(second, 0, 2), "");

    // Nothing but a header, or less: no table.
    CdToc empty;
    ASSERT_TRUE(buildCdToc(makeCdToc({1000}), empty));
    const uint8_t header[4] = {0, 2, 0, 0};
    parseCdText(header, 3, empty.trackCount, empty);
    parseCdText(header, 4, empty.trackCount, empty);
    EXPECT_FALSE(empty.text);
}

// CD-Text was decoded as UTF-8 whatever the disc said, so each accented
// letter of ISO-8859-1 text ("Caf\xE9") became U+FFFD. The block's character
// code decides; UTF-8 only where no code is given and the bytes are UTF-8.
TEST(CdText, TextsDecodeByTheirBlocksCharacterCode)
{
    struct Case {
        int32_t code;
        std::string bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {CdTextTable::kIso8859_1, "Caf\xE9", u"Caf\u00E9"},
        {CdTextTable::kIso8859_1, "Bj\xC3\xB6rk", u"Bj\u00C3\u00B6rk"}, // the code says what the bytes are
        {CdTextTable::kAscii, "Caf\xE9!", u"Caf\uFFFD!"},
        {CdTextTable::kMsJis, "\x93\xFA\x96\x7B A", u"\u65E5\u672C A"},
        {CdTextTable::kMsJis, "\x87\x40", u"\u2460"}, // a Microsoft extension: circled one
        {CdTextTable::kNoCode, "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5", u"Bj\u00F6rk \U0001F3B5"},
        {CdTextTable::kNoCode, "Caf\xE9", u"Caf\u00E9"}, // no UTF-8: the format's default
        {0x81, "Bj\xC3\xB6rk", u"Bj\u00F6rk"},          // a code not read here
        {CdTextTable::kNoCode, "", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeCdText(c.bytes, c.code), c.expected);
    }
}

TEST(CdText, TheCodeComesFromTheBlocksSizeInformationAndOnlyTheFirstBlockIsRead)
{
    CdToc toc;
    ASSERT_TRUE(buildCdToc(makeCdToc({1000, 1000}), toc));
    std::vector<uint8_t> answer;
    addCdTextPack(answer, 0x80, 0, "Caf\xE9\0One\0Two", 0x00);
    addCdTextPack(answer, 0x80, 0, "Titre\0Un\0Dix", 0x10); // block 1: another language
    addCdTextPack(answer, 0x8F, 0, "\x01\x01\x02\0\0\0\0\0\0\0\0\0", 0x10);
    addCdTextPack(answer, 0x8F, 0, "\x00\x01\x02\0\0\0\0\0\0\0\0\0", 0x00);
    parseCdText(answer.data(), answer.size(), toc.trackCount, toc);
    ASSERT_TRUE(toc.text);
    EXPECT_EQ(toc.text->characterCode, CdTextTable::kIso8859_1);
    EXPECT_EQ(text(toc, 0, 0), "Caf\xE9");
    EXPECT_EQ(text(toc, 0, 1), "One");
    EXPECT_EQ(text(toc, 0, 2), "Two");

    // Two-byte characters end at a pair of zero bytes: "\x82\xA0" is one
    // character, and the next title starts after the pair.
    CdToc jis;
    ASSERT_TRUE(buildCdToc(makeCdToc({1000, 1000}), jis));
    std::vector<uint8_t> dbcs;
    addCdTextPack(dbcs, 0x80, 0, "\x93\xFA\x96\x7B\0\0\x82\xA0\0\0\x8B\x49", 0x80);
    addCdTextPack(dbcs, 0x80, 2, "\x8B\xC8\0\0\0\0\0\0\0\0\0\0", 0x80);
    addCdTextPack(dbcs, 0x8F, 0, "\x80\x01\x02\0\0\0\0\0\0\0\0\0", 0x80);
    parseCdText(dbcs.data(), dbcs.size(), jis.trackCount, jis);
    ASSERT_TRUE(jis.text);
    EXPECT_EQ(jis.text->characterCode, CdTextTable::kMsJis);
    EXPECT_EQ(decodeCdText(text(jis, 0, 0), jis.text->characterCode), u"\u65E5\u672C");
    EXPECT_EQ(decodeCdText(text(jis, 0, 1), jis.text->characterCode), u"\u3042");
    // Cut by the pack's end and continued in the next pack of its track.
    EXPECT_EQ(decodeCdText(text(jis, 0, 2), jis.text->characterCode), u"\u7D00\u66F2");
}
