/*
 * Checks the two tables of timecode media and the arithmetic on one record. The first two tests
 * pin the tables field by field. The later ones pick records by index and check the lengths,
 * zones, ranges and detection derived from their codes, so a reordered table breaks them too.
 * Expected numbers are written out as literals.
 */
#include "Base/Audio/Timecode/TimecodeMedium.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"

namespace {

using namespace TimecodeTest;
using TimecodeMedia = AudioModeTest;

// Uses EXPECT rather than ASSERT, so one run reports each field that differs, labelled with the
// record's name. Numbers are compared exactly, with no tolerance.
void expectRecord(const TimecodeMedium& m, const TimecodeMedium& want)
{
    // The name's 20 bytes exactly: the text, then NULs.
    EXPECT_EQ(std::memcmp(m.name, want.name, sizeof m.name), 0) << m.name;
    // Starts at the text's length, so the terminator and the padding after it must be zero in the
    // table itself.
    for (size_t i = std::strlen(want.name); i < sizeof m.name; ++i) EXPECT_EQ(m.name[i], '\0') << m.name;
    EXPECT_EQ(m.family, want.family) << m.name;
    EXPECT_EQ(m.carrierHz, want.carrierHz) << m.name;
    EXPECT_EQ(m.codesPerSecond, want.codesPerSecond) << m.name;
    EXPECT_EQ(m.firstCode, want.firstCode) << m.name;
    EXPECT_EQ(m.lastCode, want.lastCode) << m.name;
    EXPECT_EQ(m.zeroCode, want.zeroCode) << m.name;
    EXPECT_EQ(m.zone1Start, want.zone1Start) << m.name;
    EXPECT_EQ(m.zone2Start, want.zone2Start) << m.name;
    EXPECT_EQ(m.endOfPlay, want.endOfPlay) << m.name;
    EXPECT_EQ(m.vinyl, want.vinyl) << m.name;
}

TEST_F(TimecodeMedia, SecondGenerationTableIsAsPublished)
{
    // Values follow the member order: name, family, carrier, code rate, first, last and zero code,
    // the two zone starts, end of play, vinyl.
    const TimecodeMedium want[] = {
        {"Unknown Medium", 0, 2500, 1000, 0, 0, 0, 0, 0, 0, true},
        {"Vinyl Gen2 (10m)", 4, 2500, 1000, 8000, 780600, 20670, 620000, 0, 741000, true},
        {"Vinyl Gen2 (15m)", 4, 2500, 1000, 904800, 1969000, 914800, 1812900, 0, 1934000, true},
        {"CD Gen2", 5, 3000, 1200, 1, 2165000, 4800, 1798800, 0, 1792800, false},
    };
    // Fatal on a mismatch, because the loop below indexes both tables by the same count.
    ASSERT_EQ(gen2Media().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) expectRecord(gen2Media()[i], want[i]);
}

TEST_F(TimecodeMedia, LegacyTableIsAsPublished)
{
    // Neighbours may share a boundary: 2160000 ends the 15 min record and starts the 10 min one.
    // The last CD's codes overlap those of family 1, so a code identifies a medium only together
    // with its family.
    const TimecodeMedium want[] = {
        {"Unknown Medium", 1, 2000, 2000, 0, 0, 0, 0, 0, 0, false},
        {"Vinyl 15 min", 1, 2000, 2000, 0, 2160000, 14796, 1821612, 1947997, 2098504, true},
        {"Vinyl 10 min", 1, 2000, 2000, 2160000, 3720000, 2176841, 3385853, 3508775, 3658772, true},
        {"CD", 1, 2000, 2000, 3720000, 7328000, 3728000, 7017927, 0, 7007927, false},
        {"Vinyl 7\"A", 1, 2000, 2000, 7328000, 7830000, 7343000, 7830000, 7830000, 7822000, true},
        {"Vinyl 7\"B", 1, 2000, 2000, 7848000, 8350000, 7862000, 8350000, 8350000, 8342000, true},
        {"CD", 2, 2100, 2100, 100, 3788478, 8500, 3148000, 0, 3137500, false},
    };
    ASSERT_EQ(legacyMedia().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) expectRecord(legacyMedia()[i], want[i]);
    // The 7-inch names: "Vinyl 7", the inch mark, the side.
    EXPECT_EQ(std::strlen(legacyMedia()[4].name), 9u);
    EXPECT_EQ(std::string(legacyMedia()[5].name), std::string("Vinyl 7") + '"' + 'B');
}

TEST_F(TimecodeMedia, LeadInAndPlayLengthsFollowFromTheCodes)
{
    const TimecodeMedium& vinyl15 = legacyMedia()[1];
    // Lead-in runs from the first code to the zero code: (14796 - 0) / 2000 = 7.398 s.
    EXPECT_NEAR(vinyl15.leadInSeconds(), 7.398, 1e-9);
    // Play time runs from the zero code to the end of play: (2098504 - 14796) / 2000 = 1041.854 s.
    EXPECT_NEAR(vinyl15.playSeconds(), 1041.854, 1e-9);
    const TimecodeMedium& cd = gen2Media()[3];
    // This first code is 1, not 0, so the lead-in is (4800 - 1) / 1200 s.
    EXPECT_NEAR(cd.leadInSeconds(), 3.99917, 1e-5);
    EXPECT_NEAR(cd.playSeconds(), 1490.0, 1e-9);
    // A rate below 1 counts as 1.
    TimecodeMedium slow = vinyl15;
    slow.codesPerSecond = 0.0f;
    EXPECT_EQ(slow.leadInSeconds(), 14796.0);
    // Music time: at 45 rpm the same codes are 1.35 times as short.
    EXPECT_DOUBLE_EQ(vinyl15.msAtCode(14796 + 2000, 1.0), 1000.0);
    // 2700 codes at 2000 * 1.35 = 2700 codes per second make one second.
    EXPECT_DOUBLE_EQ(vinyl15.msAtCode(14796 + 2700, 1.35), 1000.0);
    // Codes before the zero code give negative time; it is not clamped to 0.
    EXPECT_DOUBLE_EQ(vinyl15.msAtCode(14796 - 2000, 1.0), -1000.0);
}

TEST_F(TimecodeMedia, ZonesLieBeforeTheEnd)
{
    const TimecodeMedium& vinyl15 = legacyMedia()[1];
    const TimecodeMedium& cd = legacyMedia()[3];
    // A zone includes its start code, and the last code 2160000 is already outside. The CD has no
    // second zone start (0), and there codes from its first zone start on report zone 2.
    struct Case {
        const TimecodeMedium* m;
        int32_t code, zone;
    } cases[] = {
        {&vinyl15, 100000, 0},  {&vinyl15, 1821611, 0}, {&vinyl15, 1821612, 1}, {&vinyl15, 1947997, 2},
        {&vinyl15, 2159999, 2}, {&vinyl15, 2160000, 0}, {&cd, 7017926, 0},      {&cd, 7017927, 2},
        {&legacyMedia()[0], 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.m->zoneAt(c.code), c.zone) << c.m->name << " " << c.code;
}

TEST_F(TimecodeMedia, APositionBelongsToAMediumOfItsFamilyAndRange)
{
    const TimecodeMedium& vinyl10 = legacyMedia()[2];
    // Forward, both ends of the range count. Backward, the low end reaches 100 codes further down,
    // 2160000 - 100 = 2159900, while the high end gains nothing.
    struct Case {
        int32_t family, position;
        bool forward, holds;
    } cases[] = {
        {1, 2160000, true, true},  {1, 2159999, true, false}, {1, 3720000, true, true},
        {1, 3720001, true, false}, {2, 2500000, true, false}, {1, 2159900, false, true},
        {1, 2159899, false, false}, {1, 3720001, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vinyl10.holds(c.family, c.position, c.forward), c.holds)
            << c.family << " " << c.position << " " << c.forward;
}

TEST_F(TimecodeMedia, DetectionTakesTheFirstRecordStrictlyAroundThePosition)
{
    // Index 0 means no medium. Both ends are excluded here, unlike in holds(): 2160000 fits
    // neither neighbour, and 2160001 is the 10 min record. Gaps between records, such as 7840000
    // or 800000, also give 0.
    struct Case {
        bool legacy;
        int32_t family, position, index;
    } cases[] = {
        {true, 1, 20000, 1},      {true, 1, 2160000, 0},    {true, 1, 2160001, 2},   {true, 1, 5000000, 3},
        {true, 1, 7500000, 4},    {true, 1, 7840000, 0},    {true, 1, 8000000, 5},   {true, 2, 20000, 6},
        {true, 2, 3788478, 0},    {true, 1, 0, 0},          {false, 4, 100000, 1},   {false, 4, 1000000, 2},
        {false, 5, 1000000, 3},   {false, 4, 800000, 0},    {false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto table = c.legacy ? legacyMedia() : gen2Media();
        EXPECT_EQ(detectMedium(table, c.family, c.position), c.index) << c.family << " " << c.position;
    }
    // Record 0 of the second generation has no family: no decoder's family
    // and position ever belong to it.
    for (int32_t family : {1, 2, 4, 5}) EXPECT_FALSE(gen2Media()[0].holds(family, 0, true));
}

} // namespace
