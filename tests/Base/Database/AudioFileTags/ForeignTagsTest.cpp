// Files tagged by another program (mutagen, run by the system's Python as
// Debian's python3-mutagen installs it) read and written back through the
// program's tag paths, and checked with mutagen again: what the program did
// not change must still be there, and what it changed must be all that
// another reader sees.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Base/Database/AudioFileTags/AudioFileTag.h"
#include "Base/Database/TrackAttributes.h"
#include "libs/gp/PosixIo.h"
#include "tests/Base/Database/AudioFileTags/TagFiles.h"
#include "tests/Base/Database/AudioFileTags/XiphWmaFiles.h"
#include "tests/support/CommandLineEncoders.h"

using namespace TagFiles;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Every tag value mutagen reads, one "key=value" a value: ID3 frames by id
// (POPM as "owner/rating/counter", PCNT as its count), MP4 items by name, Xiph fields upper
// case, ASF attributes as "name=Type:value".
const char* const kDumpScript = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
tags = f.tags if f is not None else None
listed = isinstance(tags, list)
pairs = [] if tags is None else list(tags) if listed else [(k, x) for k, v in tags.items() for x in (v if isinstance(v, list) else [v])]
lines = []
for k, x in pairs:
    kind = type(x).__name__
    if kind == 'POPM':
        lines.append('POPM=%s/%d/%d' % (x.email, x.rating, getattr(x, 'count', 0)))
    elif kind == 'PCNT':
        lines.append('PCNT=%d' % x.count)
    elif kind.startswith('ASF'):
        lines.append('%s=%s:%s' % (k, kind[3:-9], x.value))
    else:
        lines.append('%s=%s' % (k.upper() if listed else k.split(':')[0], x))
open(sys.argv[2], 'w', encoding='utf-8').write(''.join(l + '\n' for l in lines))
)";

bool haveMutagen() { return TestSupport::runProgram({kPython, "-c", "import mutagen"}); }

// Runs a mutagen script on the file (sys.argv[1]).
void tagWithMutagen(const fs::path& file, const std::string& script)
{
    ASSERT_TRUE(TestSupport::runProgram({kPython, "-c", script, file.string()})) << script;
}

using Seen = std::multimap<std::string, std::string>;

// What mutagen reads from the file.
Seen mutagenSees(const fs::path& file)
{
    const std::string out = file.string() + ".seen";
    Seen seen;
    EXPECT_TRUE(TestSupport::runProgram({kPython, "-c", kDumpScript, file.string(), out}));
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) seen.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    fs::remove(out);
    return seen;
}

std::vector<std::string> valuesOf(const Seen& seen, const std::string& key)
{
    std::vector<std::string> out;
    for (auto [it, end] = seen.equal_range(key); it != end; ++it) out.push_back(it->second);
    return out;
}

class ForeignTags : public TagFileFixture {
protected:
    void SetUp() override
    {
        TagFileFixture::SetUp();
        if (!haveMutagen()) GTEST_SKIP() << "mutagen (python3-mutagen) is not installed";
    }
};

} // namespace

TEST_F(ForeignTags, AnId3PlayCounterSurvivesAWriteOfTheRating)
{
    const fs::path file = mp3();
    tagWithMutagen(file, R"(
import sys
from mutagen.id3 import ID3, POPM, TIT2
t = ID3()
t.add(TIT2(encoding=3, text=['Old']))
t.add(POPM(email='player@example.org', rating=128, count=7))
t.save(sys.argv[1])
)");
    TrackPtr track = readBack(file);
    EXPECT_EQ(track->getPlayCount(), 7);
    EXPECT_EQ(track->getRanking(), 128);
    track->setRanking(204);
    track->setTitle(W("New"));
    ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
    const Seen seen = mutagenSees(file);
    // One rating, ours, with the players' count kept (it was reset to 0).
    EXPECT_EQ(valuesOf(seen, "POPM"), std::vector<std::string>{"rating@halcyra.com/204/7"});
    EXPECT_EQ(valuesOf(seen, "TIT2"), std::vector<std::string>{"New"});
    EXPECT_EQ(readBack(file)->getPlayCount(), 7);

    // Unrated: the rating frames go, the count stays in a play counter
    // frame, and is read from there.
    track->setRanking(-1);
    ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
    const Seen unrated = mutagenSees(file);
    EXPECT_TRUE(valuesOf(unrated, "POPM").empty());
    EXPECT_EQ(valuesOf(unrated, "PCNT"), std::vector<std::string>{"7"});
    EXPECT_EQ(readBack(file)->getPlayCount(), 7);
    // Rated again: the count goes back into the rating frame.
    track->setRanking(51);
    ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
    EXPECT_EQ(valuesOf(mutagenSees(file), "POPM"), std::vector<std::string>{"rating@halcyra.com/51/7"});
}

TEST_F(ForeignTags, AnAiffCutShortIsRefusedAndLeftByteForByte)
{
    // Its sound chunk claims more than the file holds: the write reported
    // success and left a file without sound.
    const fs::path whole = aiff("whole.aiff");
    tagWithMutagen(whole, R"(
import sys
from mutagen.aiff import AIFF
from mutagen.id3 import TIT2
f = AIFF(sys.argv[1])
f.add_tags()
f.tags.add(TIT2(encoding=3, text=['Old']))
f.save()
)");
    const Bytes tagged = readBytes(whole);
    for (const double part : {0.05, 0.5, 0.9}) {
        SCOPED_TRACE(part);
        const fs::path cut = dir.write("cut" + std::to_string(int(part * 100)) + ".aiff",
                                       tagged.substr(0, size_t(double(tagged.size()) * part)));
        const Bytes before = readBytes(cut);
        TrackPtr track = trackAt(cut);
        track->setTitle(W("New"));
        EXPECT_EQ(writeTrackTags(*track, true, false, false), 1);
        EXPECT_EQ(readBytes(cut), before);
    }
    // The whole file is written, its sound as it was.
    TrackPtr track = readBack(whole);
    EXPECT_EQ(Hcy::GP::toUtf8(track->getTitle()), "Old");
    track->setTitle(W("New"));
    ASSERT_EQ(writeTrackTags(*track, true, false, false), 0);
    EXPECT_EQ(valuesOf(mutagenSees(whole), "TIT2"), std::vector<std::string>{"New"});
    TagLib::RIFF::AIFF::File reread(whole.c_str());
    ASSERT_TRUE(reread.isValid());
    EXPECT_EQ(reread.audioProperties()->sampleFrames(), 44100u);
    const Bytes written = readBytes(whole);
    const size_t sound = written.find("SSND");
    ASSERT_NE(sound, std::string::npos);
    EXPECT_EQ(written.substr(sound, 8 + 8 + 44100 * 4), tagged.substr(tagged.find("SSND"), 8 + 8 + 44100 * 4));
}

TEST_F(ForeignTags, AWmaGenreOfTwoValuesIsReadAndWrittenAsOneAttribute)
{
    const fs::path file = dir.path() / "t.wma";
    XiphWmaFiles::writeWmaFile(file);
    tagWithMutagen(file, R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFUnicodeAttribute
f = ASF(sys.argv[1])
f['WM/Genre'] = [ASFUnicodeAttribute('Techno'), ASFUnicodeAttribute('Minimal')]
f['WM/TrackNumber'] = [ASFDWordAttribute(5)]
f['WM/AlbumTitle'] = [ASFUnicodeAttribute('Album')]
f.save()
)");
    TrackPtr track = readBack(file);
    // The DWORD track number, the usual form, is read (it was not).
    EXPECT_EQ(track->getTrackNumber(), 5);
    // The first value, the one every writer puts where one value a name
    // goes (mutagen lists it first); a save of the file must not turn the
    // two round (the reader then showed the other one).
    const std::string genre = Hcy::GP::toUtf8(track->getGenre());
    EXPECT_EQ(genre, "Techno");

    // A write that leaves the genre and the number keeps both genres and
    // the DWORD.
    track->setAlbum(W("Other Album"));
    ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
    Seen seen = mutagenSees(file);
    EXPECT_EQ(valuesOf(seen, "WM/Genre").size(), 2u);
    EXPECT_EQ(valuesOf(seen, "WM/TrackNumber"), std::vector<std::string>{"DWord:5"});
    EXPECT_EQ(valuesOf(seen, "WM/AlbumTitle"), std::vector<std::string>{"Unicode:Other Album"});
    EXPECT_EQ(Hcy::GP::toUtf8(readBack(file)->getGenre()), genre);

    // One genre written replaces both; a new number keeps the file's form.
    track->setGenre(W("House"));
    track->setTrackNumber(6);
    ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
    seen = mutagenSees(file);
    EXPECT_EQ(valuesOf(seen, "WM/Genre"), std::vector<std::string>{"Unicode:House"});
    EXPECT_EQ(valuesOf(seen, "WM/TrackNumber"), std::vector<std::string>{"DWord:6"});
    TrackPtr again = readBack(file);
    EXPECT_EQ(Hcy::GP::toUtf8(again->getGenre()), "House");
    EXPECT_EQ(again->getTrackNumber(), 6);
}

TEST_F(ForeignTags, AnM4aDateKeepsItsMonthAndDay)
{
    const fs::path file = dir.path() / "t.m4a";
    TestSupport::EncodedFile m4a;
    m4a.frames = 44100;
    ASSERT_TRUE(TestSupport::writeEncoded(file.string(), m4a, TestSupport::tone(440.0, 0.5)));
    tagWithMutagen(file, R"(
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
f['\u00a9day'] = ['2019-07-14']
f['\u00a9nam'] = ['Old']
f.save()
)");
    TrackPtr track = readBack(file);
    const UnpackedDate read = unpackDate(track->getReleaseDatePacked());
    EXPECT_EQ(read.year, 2019);
    EXPECT_EQ(read.month, 7);
    EXPECT_EQ(read.day, 14);
    // Written back with another title: the date as it was (it came back as
    // "2019").
    track->setTitle(W("New"));
    ASSERT_EQ(writeTrackTags(*track, true, false, false), 0);
    Seen seen = mutagenSees(file);
    EXPECT_EQ(valuesOf(seen, "\xC2\xA9" "day"), std::vector<std::string>{"2019-07-14"});
    EXPECT_EQ(valuesOf(seen, "\xC2\xA9" "nam"), std::vector<std::string>{"New"});
    // A new date goes in whole.
    track->setReleaseDate(1, 3, 2020);
    ASSERT_EQ(writeTrackTags(*track, true, false, false), 0);
    EXPECT_EQ(valuesOf(mutagenSees(file), "\xC2\xA9" "day"), std::vector<std::string>{"2020-03-01"});
}

TEST_F(ForeignTags, FlacAndOggWriteTheTrackTotalWithTheNumber)
{
    const std::string script = R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
f['TRACKNUMBER'] = ['5']
f['TRACKTOTAL'] = ['12']
f['TOTALTRACKS'] = ['12']
f['TITLE'] = ['Old']
f.save()
)";
    const fs::path flac = dir.path() / "t.flac";
    XiphWmaFiles::writeFlacFile(flac);
    const fs::path ogg = dir.write("t.ogg", XiphWmaFiles::oggAudio());
    for (const fs::path& file : {flac, ogg}) {
        SCOPED_TRACE(file.filename().string());
        tagWithMutagen(file, script);
        TrackPtr track = readBack(file);
        EXPECT_EQ(track->getTrackNumber(), 5);
        EXPECT_EQ(track->getTrackCount(), 12);
        // Track 5 of 9: other programs showed 5/12 after it.
        track->setTrackCount(9);
        ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
        const Seen seen = mutagenSees(file);
        EXPECT_EQ(valuesOf(seen, "TRACKNUMBER"), std::vector<std::string>{"5"});
        EXPECT_EQ(valuesOf(seen, "TRACKTOTAL"), std::vector<std::string>{"9"});
        EXPECT_TRUE(valuesOf(seen, "TOTALTRACKS").empty());
        EXPECT_EQ(readBack(file)->getTrackCount(), 9);
    }
}

TEST_F(ForeignTags, ABitrateFromAnAbsurdHeaderStaysInTheAttributesRange)
{
    // An AIFF claiming 2,000,000,000 Hz: TagLib's 64,000,000 kbit/s times
    // 1000 overflowed 32 bits. The exponent of the 80-bit rate: 2^30 .. 2^31.
    Bytes file = aiffAudio(1000);
    const size_t comm = file.find("COMM") + 8;
    Bytes rate;
    put16(rate, 0x401D);
    put32(rate, uint32_t(2'000'000'000ull << 1)); // mantissa of 2e9 = 0x77359400 << 33
    put32(rate, 0);
    file.replace(comm + 8, 10, rate);
    const fs::path path = dir.write("fast.aiff", file);
    int32_t result = -1;
    TrackPtr track = readBack(path, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(track->getBitrate(), INT32_MAX);

    const struct {
        int64_t kbps;
        int32_t bitrate;
    } cases[] = {{-5, 0}, {0, 0}, {128, 128000}, {2147483, 2147483000}, {2147484, INT32_MAX}, {INT64_MAX / 2, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(bitrateFromKbps(c.kbps), c.bitrate) << c.kbps;
}

TEST_F(ForeignTags, AKilledWriteLeavesAHiddenCopyThatTheNextReadRemoves)
{
    const fs::path file = mp3();
    // The write's temporary: stopped at the rename (where a kill leaves it).
    static std::string seenTemporary;
    seenTemporary.clear();
    Hcy::GP::FileReplaceCalls failing;
    failing.rename = [](const char* from, const char*) {
        seenTemporary = from;
        errno = EIO;
        return -1;
    };
    Hcy::GP::setFileReplaceCalls(&failing);
    TrackPtr track = trackAt(file);
    track->setTitle(W("New"));
    EXPECT_EQ(writeTrackTags(*track, false, false, false), 1);
    Hcy::GP::setFileReplaceCalls(nullptr);
    // Beside the music, hidden, under our own suffix: no player or library
    // scan takes it for a track.
    const fs::path temporary(seenTemporary);
    EXPECT_EQ(temporary.parent_path(), file.parent_path());
    const std::string leaf = temporary.filename().string();
    EXPECT_EQ(leaf.rfind(".t.mp3.", 0), 0u) << leaf;
    EXPECT_TRUE(leaf.size() > 8 && leaf.compare(leaf.size() - 8, 8, ".hcysave") == 0) << leaf;
    EXPECT_TRUE(Hcy::GP::isHiddenTemporaryName(leaf));

    // What a killed write leaves: the copy, unlocked once its writer died.
    // One still held by a live writer stays.
    std::string stale, live;
    const int staleFd = Hcy::GP::createLockedTemporary(file.string(), stale, Hcy::GP::TemporaryNaming::Hidden);
    ASSERT_GE(staleFd, 0);
    ::close(staleFd);
    const int liveFd = Hcy::GP::createLockedTemporary(file.string(), live, Hcy::GP::TemporaryNaming::Hidden);
    ASSERT_GE(liveFd, 0);
    int32_t result = -1;
    readBack(file, &result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    ::close(liveFd);
    // The next write of the file removes what is stale by then.
    track->setTitle(W("Newer"));
    ASSERT_EQ(writeTrackTags(*track, false, false, false), 0);
    EXPECT_FALSE(fs::exists(live));
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_FALSE(Hcy::GP::isHiddenTemporaryName(entry.path().filename().string())) << entry.path();
}
