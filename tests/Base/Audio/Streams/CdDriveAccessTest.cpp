/*
 * Tests the CD drive slots by running the real access functions against a simulated drive. A test
 * inserts discs, binds a device node to a slot and prepares it, which reads the table of contents,
 * the CD-Text and the drive's identification into that slot. Queries then find the slot by device
 * or track path, while sector reads pass their audio to a sink. A prepared slot keeps its data
 * until it is released, rebound or prepared again by force, so several tests depend on the order
 * of their steps. Positions are counted in frames of 1/75 second.
 */
#include "Base/Audio/Streams/CdDriveAccess.h"

#include "Base/Audio/Streams/CdReaderThread.h"
#include "libs/gp/CriticalSection.h"
#include "tests/support/CdTestRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using Hcy::GP::String;
using Hcy::GP::W;
using namespace CdDriveAccess;

namespace {

class CdDriveAccessTest : public TestSupport::CdTestRig {};

// Records the chunks a read hands out and checks their audio.
class RecordingSink final : public SectorSink {
public:
    // One call of the sink as it arrived. A call without data, such as the one that closes a read,
    // has no audio to compare and so keeps audioRight true; check bytes as well before relying on
    // it.
    struct Chunk {
        int32_t start, end;
        uint32_t bytes;
        bool audioRight;
    };
    void sectors(int32_t chunkStart, int32_t end, const uint8_t* data, uint32_t bytes) override
    {
        bool right = true;
        // Rebuilds the expected audio of each sector from its number on the disc, so a chunk that
        // is shifted, repeated or still carries extra bytes per sector fails the comparison.
        for (uint32_t s = 0; data && s < bytes / kCdSectorBytes; ++s) {
            uint8_t expected[kCdSectorBytes];
            TestSupport::fillCdSector(chunkStart + int32_t(s), expected);
            right = right && std::memcmp(expected, data + s * kCdSectorBytes, kCdSectorBytes) == 0;
        }
        chunks.push_back({chunkStart, end, bytes, right});
    }
    std::vector<Chunk> chunks;
};

// Holds the request lock until the read returns, so a sink called during the read runs under that
// lock too.
int32_t readRange(int32_t slot, int32_t first, int32_t end, SectorSink& sink)
{
    Hcy::GP::CriticalSectionGuard held(CdReaderRequests::requestLock());
    return readSectors(slot, first, end, sink);
}

} // namespace

TEST_F(CdDriveAccessTest, APreparedSlotAnswersCountsLengthsStartsAndTexts)
{
    // 4500 frames are 60 seconds. The first track differs so that rounding shows: (3 * 60 + 28) *
    // 75 + 45 = 15645.
    std::vector<int32_t> lengths(12, 4500);
    lengths[0] = 15645; // 03:28:45 from 00:02:00
    TestSupport::FakeCdDrive::Disc& disc = insert("/dev/sr0", lengths);
    // The three names fill the twelve text bytes, leaving no terminator after "Two". The next
    // title pack starts at track 12, and its "Last" must not be joined to "Two". Number 0 stands
    // for the disc itself, so "One" belongs to track 1.
    TestSupport::addCdTextPack(disc.cdText, 0x80, 0, "Disc\0One\0Two");
    TestSupport::addCdTextPack(disc.cdText, 0x81, 0, "Band\0\0\0\0\0\0\0\0");
    TestSupport::addCdTextPack(disc.cdText, 0x80, 12, "Last\0\0\0\0\0\0\0\0");
    // UTF-8 on the disc comes out as the same characters.
    TestSupport::addCdTextPack(disc.cdText, 0x81, 3, "Bj\xC3\xB6rk\0\0\0\0\0\0");

    ASSERT_EQ(prepare(0, "/dev/sr0"), 12);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 12);
    // A track path counts as its drive: the track number plays no part in finding the slot.
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0/Track05.cda")), 12);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0/")), 12);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr1")), 0);
    // A mere prefix of a bound name must not match.
    EXPECT_EQ(getCdTrackCount(W("/dev/sr")), 0);

    int32_t seconds = 0;
    EXPECT_TRUE(getCdTrackLengthSeconds(0, 0, seconds));
    // 15645 / 75 = 208.6, expected as 209.
    EXPECT_EQ(seconds, 209);
    EXPECT_TRUE(getCdTrackLengthByDriveLetter(W("/dev/sr0/Track02.cda"), 1, seconds));
    EXPECT_EQ(seconds, 60);
    EXPECT_FALSE(getCdTrackLengthSeconds(0, 12, seconds));
    EXPECT_FALSE(getCdTrackLengthSeconds(0, -1, seconds));
    EXPECT_FALSE(getCdTrackLengthSeconds(1, 0, seconds)) << "slot 1 holds no TOC";
    EXPECT_FALSE(getCdTrackLengthByDriveLetter(W("/dev/sr1"), 0, seconds));
    EXPECT_TRUE(getCdTrackStartByDriveLetter(W("/dev/sr0"), 0, seconds));
    // The first track begins after the pregap of 150 frames, and starts include it: 150 / 75 = 2.
    EXPECT_EQ(seconds, 2);
    EXPECT_TRUE(getCdTrackStartByDriveLetter(W("/dev/sr0"), 1, seconds));
    EXPECT_EQ(seconds, 211); // 00:02:00 + 03:28:45 = 03:30:45, rounded up

    EXPECT_EQ(getCdDiscText(W("/dev/sr0"), 0), W("Disc"));
    EXPECT_EQ(getCdDiscText(W("/dev/sr0"), 1), W("Band"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 0, 0), W("One"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 1, 0), W("Two"));
    // Queries count tracks from 0 while the packs count from 1, so index 2 finds the text stored
    // for track 3. The last argument selects the kind: 0 for the title (0x80), 1 for the performer
    // (0x81).
    EXPECT_EQ(getCdTrackText(W("/dev/sr0/Track04.cda"), 2, 1), W("Björk"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 11, 0), W("Last"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 12, 0), String());
    // Kinds outside 0 to 15 give an empty string, just like a track index past the end or an
    // unbound drive.
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 0, 16), String());
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 0, -1), String());
    EXPECT_EQ(getCdDiscText(W("/dev/sr0"), 16), String());
    EXPECT_EQ(getCdTrackText(W("/dev/sr1"), 0, 0), String());

    // Prepared stays prepared: a second prepare does not read the disc again.
    const int32_t opens = drive.opens();
    EXPECT_EQ(prepareCdDrive(0, false), 12);
    EXPECT_EQ(drive.opens(), opens);
    // Passing true makes a prepared slot read its disc again, hence the one additional open.
    EXPECT_EQ(prepareCdDriveByPath(W("/dev/sr0/Track01.cda"), true), 12);
    EXPECT_EQ(drive.opens(), opens + 1);
    EXPECT_EQ(prepareCdDriveByPath(W("/dev/sr1"), false), 0);
}

// A disc whose CD-Text is ISO-8859-1, as its size information says: the
// accented letter was U+FFFD when every text was read as UTF-8.
TEST_F(CdDriveAccessTest, TextsComeInTheCharacterCodeTheDiscGives)
{
    TestSupport::FakeCdDrive::Disc& disc = insert("/dev/sr0", {4500, 4500});
    TestSupport::addCdTextPack(disc.cdText, 0x80, 0, "Caf\xE9\0Cr\xE8me\0\0");
    // The 0x8F pack carries the size information, which names the character code. Without it the
    // bytes E9 and E8 could not be told from broken UTF-8.
    TestSupport::addCdTextPack(disc.cdText, 0x8F, 0, "\x00\x01\x02\0\0\0\0\0\0\0\0\0");
    ASSERT_EQ(prepare(0, "/dev/sr0"), 2);
    EXPECT_EQ(getCdDiscText(W("/dev/sr0"), 0), String(u"Caf\u00E9"));
    EXPECT_EQ(getCdTrackText(W("/dev/sr0"), 0, 0), String(u"Cr\u00E8me"));
}

TEST_F(CdDriveAccessTest, FailingPreparesLeaveTheSlotClosedWithTheirError)
{
    insert("/dev/sr0", {4500});
    insert("/dev/sr1", {4500}).tocFails = true;
    drive.drivesWithoutDisc = {"/dev/sr2"};
    struct Case {
        const char* node;
        int32_t error;
    };
    // The cases share slot 1, so each one also shows that the error of the case before is
    // replaced.
    const Case cases[] = {{"/dev/sr1", kCdTocReadFailed}, {"/dev/sr2", kCdDeviceOpenFailed}, {"/dev/sda", kCdNotACdDrive}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(prepare(1, c.node), 0);
        EXPECT_FALSE(hasToc(1));
        EXPECT_FALSE(driveInfo(1).prepared);
        EXPECT_EQ(driveInfo(1).lastError, c.error);
    }
    // With neither discs nor empty drives left there is no drive at all, which is reported
    // differently from a path that is not a CD drive.
    drive.discs.clear();
    drive.drivesWithoutDisc.clear();
    EXPECT_EQ(prepare(1, "/dev/sr0"), 0);
    EXPECT_EQ(driveInfo(1).lastError, kCdNoDrive);
    // An empty slot has nothing to prepare.
    CdDriveAccess::setCdDriveLetter(1, String());
    EXPECT_EQ(prepareCdDrive(1, false), 0);
    EXPECT_EQ(prepareCdDrive(2, false), 0);
}

TEST_F(CdDriveAccessTest, DataDiscsAndEnhancedCds)
{
    insert("/dev/sr0", {300000}, {1});
    EXPECT_EQ(prepare(0, "/dev/sr0"), 0);
    // A result of 0 from prepare is therefore no proof of failure; hasToc tells a disc without
    // audio from one that could not be read.
    EXPECT_TRUE(hasToc(0)) << "read, with no audio track on it";
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 0);

    std::vector<int32_t> lengths(10, 9000);
    // The gap between the two sessions takes 11400 frames: lead-out 6750, lead-in 4500 and pregap
    // 150. It lies between the tenth audio track and the data track.
    lengths.back() += 11400;
    lengths.push_back(60000);
    TestSupport::FakeCdDrive::Disc& enhanced = insert("/dev/sr1", lengths, {11});
    enhanced.toc.firstSessionLeadOut = kCdPregapFrames + 10 * 9000;
    EXPECT_EQ(prepare(1, "/dev/sr1"), 10);
    int32_t seconds = 0;
    ASSERT_TRUE(getCdTrackLengthSeconds(1, 9, seconds));
    // Measured up to the data track, the tenth track would have 20400 frames, or 272 seconds, so
    // the session gap must not count. The fraction .01 is dropped here although 208.6 became 209
    // in the first test; rounding up every time would fail this line.
    EXPECT_EQ(seconds, 118); // (9000 - 149) / 75 = 118.01
    // Index 10 is the data track, which has no audio length.
    EXPECT_FALSE(getCdTrackLengthSeconds(1, 10, seconds));
}

TEST_F(CdDriveAccessTest, RebindingReleasesAndNamesCompareExactly)
{
    insert("/dev/sr0", {4500, 4500});
    insert("/dev/sr1", {4500});
    ASSERT_EQ(prepare(0, "/dev/sr0/Track01.cda"), 2) << "a track path binds its drive";
    EXPECT_EQ(slotDrive(0), W("/dev/sr0"));
    CdDriveAccess::setCdDriveLetter(0, W("/dev/sr1"));
    // Binding another drive drops the old table of contents at once, before the new drive is
    // prepared.
    EXPECT_FALSE(hasToc(0));
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 0);
    EXPECT_EQ(prepareCdDrive(0, false), 1);
    EXPECT_EQ(getCdTrackCount(W("/dev/SR1")), 0);
    // Case matters in the device name but not in the extension of the track name.
    EXPECT_EQ(slotOfPath(W("/dev/sr1/Track01.CDA")), 0);
    // Everything before the last slash is the drive, here "/dev/sr1/x", which no slot holds.
    EXPECT_EQ(slotOfPath(W("/dev/sr1/x/Track01.cda")), -1);
}

TEST_F(CdDriveAccessTest, TheDrivesIdentificationChoosesItsReadCommand)
{
    struct Case {
        const char* vendor;
        bool mmc;
        CdScsi::ReadCommandKind kind;
        uint32_t sectorBytes;
    };
    // The vendor decides only when the drive lacks MMC support: the last case has the vendor of
    // the first yet gets ReadCd. Vendor names are padded with blanks to eight characters. The 2368
    // bytes are 2352 of audio plus 16 more.
    const Case cases[] = {
        {"PLEXTOR ", false, CdScsi::ReadCommandKind::VendorD8, 2352},
        {"TOSHIBA ", false, CdScsi::ReadCommandKind::Read10, 2368},
        {"NEC     ", false, CdScsi::ReadCommandKind::Read10Nec, 2352},
        {"PLEXTOR ", true, CdScsi::ReadCommandKind::ReadCd, 2352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + (c.mmc ? " mmc" : ""));
        TestSupport::FakeCdDrive::Disc& disc = insert("/dev/sr0", {4500});
        disc.vendor = c.vendor;
        disc.mmc = c.mmc;
        // Empties the log so that the command indices below start at this case's INQUIRY.
        drive.clearLog();
        ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
        const DriveInfo info = driveInfo(0);
        EXPECT_EQ(CdScsi::vendorOf(info.inquiry), c.vendor);
        EXPECT_EQ(info.mmc, c.mmc);
        EXPECT_EQ(info.read.kind, c.kind);
        EXPECT_EQ(info.read.sectorBytes, c.sectorBytes);
        EXPECT_EQ(info.sectorsPerRead, 16);
        // INQUIRY, then the capabilities page with 26 bytes and, unanswered,
        // once more with 28.
        const std::vector<CdScsi::CommandBlock> sent = drive.commands();
        ASSERT_EQ(sent.size(), c.mmc ? 2u : 3u);
        EXPECT_EQ(sent[0].bytes[0], 0x12);
        EXPECT_EQ(sent[1].bytes[8], 26);
        if (!c.mmc) {
            EXPECT_EQ(sent[2].bytes[8], 28);
        }
        // Unbinds the slot so that the next case reads its own identification instead of meeting a
        // slot that is already prepared.
        CdDriveAccess::setCdDriveLetter(0, String());
    }
}

TEST_F(CdDriveAccessTest, SectorReadsGoInChunksOfSixteenEachTriedThreeTimes)
{
    insert("/dev/sr0", {4500});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);

    RecordingSink sink;
    EXPECT_EQ(readRange(0, 100, 140, sink), kCdOk);
    // The 40 sectors make chunks of 16, 16 and 8, and a final call with start equal to end and no
    // bytes tells the sink that the read is over.
    ASSERT_EQ(sink.chunks.size(), 4u);
    const int32_t starts[] = {100, 116, 132, 140};
    const uint32_t bytes[] = {16 * 2352, 16 * 2352, 8 * 2352, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sink.chunks[i].start, starts[i]);
        EXPECT_EQ(sink.chunks[i].end, 140);
        EXPECT_EQ(sink.chunks[i].bytes, bytes[i]);
        EXPECT_TRUE(sink.chunks[i].audioRight) << i;
    }
    EXPECT_EQ(driveInfo(0).readFirst, 100);
    EXPECT_EQ(driveInfo(0).readEnd, 140);

    // Two failures, then the third attempt reads.
    drive.clearLog();
    drive.failFrom = 120;
    drive.failAttempts = 2;
    RecordingSink retried;
    EXPECT_EQ(readRange(0, 100, 140, retried), kCdOk);
    // One read for the chunk at 100, three for the chunk at 116 that contains sector 120, and one
    // for the chunk at 132.
    EXPECT_EQ(drive.reads().size(), 5u);
    EXPECT_EQ(retried.chunks.size(), 4u);

    // Three failures: that chunk's outcome stands, nothing of it or after it
    // reaches the sink, but what came before did.
    drive.clearLog();
    drive.failAttempts = 3;
    RecordingSink failed;
    EXPECT_EQ(readRange(0, 100, 164, failed), kCdReadFailed);
    // One read for the chunk at 100 and three failed attempts at 116; the chunks from 132 on are
    // not tried. The closing call still comes, with the end of the requested range as its start.
    EXPECT_EQ(drive.reads().size(), 4u);
    ASSERT_EQ(failed.chunks.size(), 2u);
    EXPECT_EQ(failed.chunks[0].start, 100);
    EXPECT_EQ(failed.chunks[1].start, 164);
    EXPECT_EQ(failed.chunks[1].bytes, 0u);
}

TEST_F(CdDriveAccessTest, ARefusedRangeKeepsItsEarlierChunksAndAnAbortStopsAtOnce)
{
    insert("/dev/sr0", {100});
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    // The disc ends at sector 100: the chunk from 96 is refused.
    RecordingSink sink;
    // The chunks start at 64, 80 and 96. The last would run to 112, so it is refused whole, and
    // sectors 96 to 99 are not delivered although they exist.
    EXPECT_EQ(readRange(0, 64, 112, sink), kCdRangeRefused);
    ASSERT_EQ(sink.chunks.size(), 3u);
    EXPECT_EQ(sink.chunks[1].start, 80);
    EXPECT_EQ(sink.chunks[2].bytes, 0u);

    // An abort stops the read before its next chunk.
    struct AbortingSink final : SectorSink {
        void sectors(int32_t, int32_t, const uint8_t* data, uint32_t) override
        {
            // Counts only calls with data, so that a closing call does not disturb the count.
            if (data) ++chunks;
            setAbort(0, true);
        }
        int32_t chunks = 0;
    } stopping;
    drive.clearLog();
    EXPECT_EQ(readRange(0, 0, 64, stopping), kReadAborted);
    EXPECT_EQ(stopping.chunks, 1);
    // Two reads are logged for one delivered chunk: the second was already in progress when the
    // sink set the flag, and its audio is dropped.
    EXPECT_EQ(drive.reads().size(), 2u) << "the chunk in progress ends, no more start";

    drive.clearLog();
    RecordingSink aborted;
    // The abort flag outlasts the read it stopped. Until it is cleared, a new read ends before
    // sending a single command, and the pulled disc below would report an abort instead of a read
    // failure.
    EXPECT_EQ(readRange(0, 0, 32, aborted), kReadAborted);
    EXPECT_TRUE(drive.reads().empty());
    setAbort(0, false);

    // A disc pulled out: every chunk fails, nothing reaches the sink.
    drive.pulled = true;
    RecordingSink pulled;
    EXPECT_EQ(readRange(0, 0, 32, pulled), kCdReadFailed);
    ASSERT_EQ(pulled.chunks.size(), 1u);
    EXPECT_EQ(pulled.chunks[0].bytes, 0u);
}

TEST_F(CdDriveAccessTest, WideSectorsLoseTheirTailBeforeTheSink)
{
    TestSupport::FakeCdDrive::Disc& disc = insert("/dev/sr0", {4500});
    disc.vendor = "TOSHIBA ";
    disc.mmc = false;
    disc.sectorBytes = 2368;
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    RecordingSink sink;
    EXPECT_EQ(readRange(0, 10, 30, sink), kCdOk);
    ASSERT_EQ(sink.chunks.size(), 3u);
    EXPECT_EQ(sink.chunks[0].bytes, 16u * 2352u);
    // The drive delivers the second sector at offset 2368, but the sink must find it at 2352. A
    // tail left in place would spoil the comparison from that sector on. The second chunk, with
    // its 4 sectors, checks the same for a short read.
    EXPECT_TRUE(sink.chunks[0].audioRight);
    EXPECT_TRUE(sink.chunks[1].audioRight);
}

TEST_F(CdDriveAccessTest, EjectAndRelease)
{
    insert("/dev/sr0", {4500});
    EXPECT_FALSE(ejectCdDrive(0)) << "no drive bound";
    ASSERT_EQ(prepare(0, "/dev/sr0"), 1);
    EXPECT_TRUE(ejectCdDrive(0));
    EXPECT_EQ(drive.ejects(), 1);

    // With the reader running a release wakes it twice, 200 ms apart.
    ASSERT_TRUE(startCdReader());
    const auto before = std::chrono::steady_clock::now();
    releaseCdDrive(0);
    // The release blocks its caller for the pause between the two wakes, so the elapsed time has a
    // lower bound.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_FALSE(hasToc(0));
    EXPECT_FALSE(driveInfo(0).prepared);
    EXPECT_EQ(getCdTrackCount(W("/dev/sr0")), 0);
    EXPECT_EQ(slotDrive(0), W("/dev/sr0")) << "still bound";
    // Released without a TOC: nothing to do.
    releaseCdDrive(0);
    // The binding outlives the release, so the slot can be prepared again without naming the
    // drive.
    EXPECT_EQ(prepareCdDrive(0, false), 1);
}

TEST(CdTrackPaths, OnlyTrackNamesWithTwoDigitsFromOneParse)
{
    struct Case {
        const char* path;
        bool ok;
        const char* drive;
        int32_t track;
    };
    // The track comes out counted from 0, so Track01 gives 0 and Track00 has no valid index.
    // "Track" must be written exactly so, while the extension may be in capitals. "/Track01.cda"
    // fails because nothing remains for the drive.
    const Case cases[] = {
        {"/dev/sr0/Track01.cda", true, "/dev/sr0", 0},
        {"/dev/sr0/Track03.cda", true, "/dev/sr0", 2},
        {"/dev/sr0/Track99.CDA", true, "/dev/sr0", 98},
        {"/dev/sr0/Track00.cda", false, "", 0},
        {"/dev/sr0/Track1.cda", false, "", 0},
        {"/dev/sr0/Track100.cda", false, "", 0},
        {"/dev/sr0/TrackAB.cda", false, "", 0},
        {"/dev/sr0/Track0x.cda", false, "", 0},
        {"/dev/sr0/track01.cda", false, "", 0},
        {"/dev/sr0/Track01.wav", false, "", 0},
        {"/dev/sr0/Track01_cda", false, "", 0},
        {"/Track01.cda", false, "", 0},
        {"Track01.cda", false, "", 0},
        {"", false, "", 0},
        {"/dev/sr0/Track\xD9\xA1\xD9\xA2.cda", false, "", 0}, // Arabic-Indic digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        String drive;
        // No case expects -7, so a parse that succeeds without setting the track is noticed.
        int32_t track = -7;
        EXPECT_EQ(parseCdTrackPath(W(c.path), drive, track), c.ok);
        if (c.ok) {
            EXPECT_EQ(drive, W(c.drive));
            EXPECT_EQ(track, c.track);
        }
    }
    EXPECT_EQ(driveOfPath(W("/dev/sr0/Track01.cda")), W("/dev/sr0"));
    EXPECT_EQ(driveOfPath(W("/dev/sr0//")), W("/dev/sr0"));
    // Trailing slashes are removed, but a path that is just the root keeps its slash rather than
    // becoming empty.
    EXPECT_EQ(driveOfPath(W("/")), W("/"));
}
