/*
 * Checks how WAV tags are written and read by building RIFF files as byte strings, running
 * readTrackTags or writeTrackTags on them, and parsing the result again with a small chunk walker.
 * chunk, fmtChunk, infoList and wave assemble the input from the inside out. formChunks and
 * infoItems take a written file apart without using the code under test, and TagLib gives a second
 * opinion in the first write test. The writing tests also read the file back into a new track. The
 * remaining tests cover text decoding, the play time, damaged input and a file replacement that
 * fails, where the old bytes have to survive.
 */
#include "Base/Database/AudioFileTags/WavTag.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include <optional>

#include "TagFiles.h"
#include "libs/gp/PosixIo.h"
#include "tests/support/FileSizeLimit.h"

namespace {

using namespace TagFiles;

// ---- WAV files byte by byte -----------------------------------------------------------

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Appends the value with its lowest byte first, whatever the host's byte order. 44100, which is
// 0xAC44, becomes 44 AC 00 00.
void putLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b += char(uint8_t(v >> (8 * i)));
}

// Reads back what putLe32 writes. Each byte goes through uint8_t first, because a signed char of
// 0x80 or more would otherwise spread its sign bit into the higher bytes. There is no bounds
// check, so four bytes have to exist at the offset.
uint32_t le32(const Bytes& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
           (uint32_t(uint8_t(b[at + 3])) << 24);
}

// The size field holds the payload length without the pad byte. The payload "odd" gets size 3 but
// takes 8 + 3 + 1 = 12 bytes, which keeps the next chunk on an even offset.
Bytes chunk(const std::string& id, const Bytes& payload)
{
    Bytes b = id;
    putLe32(b, uint32_t(payload.size()));
    b += payload;
    if (payload.size() & 1) b += '\0';
    return b;
}

// The 16-byte PCM format. Its bytes per second, 44100 * 4 = 176400, is the divisor behind the play
// times that the length test expects.
Bytes fmtChunk()
{
    Bytes p;
    p += char(1), p += char(0);           // PCM
    p += char(2), p += char(0);           // stereo
    putLe32(p, 44100);
    putLe32(p, 44100 * 4);
    p += char(4), p += char(0);           // block align
    p += char(16), p += char(0);          // bits
    return chunk("fmt ", p);
}

// A second of a 16-bit stereo ramp whose bytes differ everywhere.
Bytes audioBytes()
{
    Bytes b;
    // i * 7 alone repeats every 256 bytes. Adding i >> 9 moves the pattern on by one every 512
    // bytes, so audio copied from 256 or 512 bytes too far along does not compare equal.
    for (uint32_t i = 0; i < 44100 * 4; ++i) b += char(uint8_t(i * 7 + (i >> 9)));
    return b;
}

// The RIFF size counts the four bytes of "WAVE" and the chunks, but neither its own 8-byte header
// nor the trailing bytes. These therefore lie outside the form.
Bytes wave(const Bytes& chunks, const Bytes& trailing = Bytes())
{
    Bytes b = "RIFF";
    putLe32(b, uint32_t(chunks.size() + 4));
    return b + "WAVE" + chunks + trailing;
}

Bytes infoList(const Bytes& items) { return chunk("LIST", "INFO" + items); }

// One parsed chunk. headerAt is the offset of the id within the buffer that was parsed, so for
// nested chunks it is relative to the parent's payload and not to the file.
struct Chunk {
    std::string id;
    Bytes payload;
    size_t headerAt = 0;
};

// The chunks of `count` bytes at `at`; each odd payload must be followed by
// a zero pad byte.
std::vector<Chunk> chunksOf(const Bytes& b, size_t at, size_t count)
{
    // Steps from header to header. A chunk at 12 with size 3 has its payload at 20 and its pad
    // byte at 23, so the next header is at 24. The checks are EXPECTs because gtest's ASSERT
    // macros need a function that returns void.
    std::vector<Chunk> out;
    const size_t end = at + count;
    while (at + 8 <= end) {
        Chunk c{b.substr(at, 4), Bytes(), at};
        const uint32_t size = le32(b, at + 4);
        EXPECT_LE(at + 8 + size, end) << c.id;
        // The EXPECT above records the failure but does not stop, so the loop has to end here
        // before it takes a payload that runs past the range.
        if (at + 8 + size > end) break;
        c.payload = b.substr(at + 8, size);
        at += 8 + size;
        if (size & 1) {
            EXPECT_EQ(b.at(at), '\0') << "pad byte after " << c.id;
            ++at;
        }
        out.push_back(std::move(c));
    }
    // Fails when one to seven bytes are left over, too few for another header, and also after the
    // break above.
    EXPECT_EQ(at, end);
    return out;
}

std::vector<Chunk> formChunks(const Bytes& file)
{
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(file.substr(8, 4), "WAVE");
    // The chunks start after "RIFF", the size and "WAVE". The size field includes the four bytes
    // of "WAVE", hence the - 4. Bytes after the form are not walked.
    return chunksOf(file, 12, le32(file, 4) - 4);
}

std::vector<std::string> idsOf(const std::vector<Chunk>& chunks)
{
    std::vector<std::string> ids;
    for (const Chunk& c : chunks) ids.push_back(c.id);
    return ids;
}

// Returns the first match, or null. A form can hold several LIST chunks, so listType picks one by
// the first four payload bytes, and an empty listType accepts any. The pointer refers into the
// vector passed in, which has to outlive it.
const Chunk* find(const std::vector<Chunk>& chunks, const std::string& id, const std::string& listType = "")
{
    for (const Chunk& c : chunks)
        if (c.id == id && (listType.empty() || c.payload.substr(0, 4) == listType)) return &c;
    return nullptr;
}

// The items of the form's LIST INFO.
std::vector<Chunk> infoItems(const Bytes& file)
{
    const std::vector<Chunk> form = formChunks(file);
    const Chunk* list = find(form, "LIST", "INFO");
    EXPECT_NE(list, nullptr);
    if (!list) return {};
    // The payload begins with the list type "INFO", so the items start at offset 4 and fill the
    // rest.
    return chunksOf(list->payload, 4, list->payload.size() - 4);
}

class WavTagTest : public TagFileFixture {
protected:
    // Sets the same values for each writing test. A track count of 300 does not fit into one byte,
    // so both bytes of the stored number get checked. The label has no INFO item in the lists
    // expected below, so reading it back shows that the private block was used.
    TrackPtr filled(const fs::path& file)
    {
        TrackPtr t = trackAt(file);
        t->setTitle(W("Tïtle"));
        t->setAlbum(W("Album"));
        t->setArtist(W("Artist"));
        t->setGenre(W("Deep House"));
        t->setComment(W("A comment"));
        t->setTrackNumber(5);
        t->setTrackCount(300);
        t->setLabel(W("Only in the block"));
        return t;
    }
};

// ---- writing --------------------------------------------------------------------------

TEST_F(WavTagTest, FirstWriteAppendsInfoListCopiesOtherChunksAndDropsFree)
{
    const Bytes audio = audioBytes();
    // The explicit length of 28, four bytes and 24 letters, is needed because the literal contains
    // zero bytes at which a plain C string would end.
    const Bytes cue = chunk("cue ", Bytes("\1\0\0\0" "abcdefghijklmnopqrstuvwx", 28));
    const Bytes bext = chunk("bext", "odd"); // odd size with its pad byte
    const Bytes adtl = chunk("LIST", "adtl" + chunk("labl", Bytes("\1\0\0\0la", 6)));
    // The layout mixes chunks before and after the audio, a LIST of another type and two "free"
    // chunks, one with an odd payload and one empty. Neither "free" chunk may appear in the
    // written file.
    const fs::path file = dir.write("t.wav", wave(fmtChunk() + chunk("free", Bytes(9, 'x')) + bext + adtl +
                                                  chunk("data", audio) + cue + chunk("free", "")));
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);

    const Bytes written = readFile(file);
    const std::vector<Chunk> form = formChunks(written);
    EXPECT_EQ(idsOf(form), (std::vector<std::string>{"fmt ", "bext", "LIST", "data", "cue ", "LIST"}));
    EXPECT_EQ(find(form, "data")->payload, audio);
    // bext.size() covers the header, payload and pad byte, so this compares the whole stored chunk
    // and not just its payload.
    EXPECT_EQ(written.substr(find(form, "bext")->headerAt, bext.size()), bext);
    EXPECT_EQ(written.substr(find(form, "cue ")->headerAt, cue.size()), cue);
    EXPECT_EQ(written.substr(find(form, "LIST", "adtl")->headerAt, adtl.size()), adtl);

    const std::vector<Chunk> items = infoItems(written);
    EXPECT_EQ(idsOf(items), (std::vector<std::string>{"INAM", "IPRD", "IART", "IGNR", "ICMT", "trkn", "HYSV"}));
    EXPECT_EQ(items[0].payload, "T\xC3\xAFtle"); // UTF-8, no terminating zero
    // The last two bytes are 1 * 256 + 0x2C = 256 + 44 = 300.
    EXPECT_EQ(items[5].payload, Bytes("\0\5\1\x2C", 4)); // 5 of 300, big-endian
    // The private container nests: HYSV holds a HYDX chunk, which in turn holds a "data" chunk.
    // None of them starts with a list type, so the walk begins at offset 0.
    const std::vector<Chunk> hysv = chunksOf(items[6].payload, 0, items[6].payload.size());
    ASSERT_EQ(idsOf(hysv), std::vector<std::string>{"HYDX"});
    const std::vector<Chunk> data = chunksOf(hysv[0].payload, 0, hysv[0].payload.size());
    ASSERT_EQ(idsOf(data), std::vector<std::string>{"data"});

    TagLib::RIFF::WAV::File oracle(file.c_str());
    ASSERT_TRUE(oracle.isValid());
    EXPECT_EQ(oracle.InfoTag()->title().to8Bit(true), "Tïtle");
    EXPECT_EQ(oracle.InfoTag()->album().to8Bit(true), "Album");
    EXPECT_EQ(oracle.InfoTag()->artist().to8Bit(true), "Artist");
    EXPECT_EQ(oracle.InfoTag()->genre().to8Bit(true), "Deep House");
    EXPECT_EQ(oracle.InfoTag()->comment().to8Bit(true), "A comment");
    ASSERT_NE(oracle.audioProperties(), nullptr);
    // 176400 bytes of audio at 4 bytes per frame make 44100 frames, so TagLib finds the data chunk
    // at its full length.
    EXPECT_EQ(oracle.audioProperties()->sampleFrames(), 44100u);

    int32_t result = -1;
    TrackPtr back = readBack(file, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(back->getTitle(), W("Tïtle"));
    EXPECT_EQ(back->getComment(), W("A comment"));
    EXPECT_EQ(back->getLabel(), W("Only in the block")); // from the private block
    EXPECT_EQ(back->getTagReserve(), int32_t(data[0].payload.size()));
}

TEST_F(WavTagTest, SecondWriteRepeatsNoItemRewritesTheContainerInPlaceAndKeepsForeignItems)
{
    const Bytes audio = audioBytes();
    // The file already has a foreign item, ISFT, and an old title. The write has to keep the first
    // and replace the second instead of adding another INAM.
    const fs::path file = dir.write(
        "t.wav", wave(fmtChunk() + chunk("data", audio) +
                      infoList(chunk("ISFT", "Recorder 1.0") + chunk("INAM", Bytes("Old\0", 4)))));
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    EXPECT_EQ(idsOf(infoItems(readFile(file))),
              (std::vector<std::string>{"ISFT", "INAM", "IPRD", "IART", "IGNR", "ICMT", "trkn", "HYSV"}));
    // The reserve after the first write is the size that the second write has to keep, even though
    // its title is shorter.
    const size_t blockSize = size_t(readBack(file)->getTagReserve());

    TrackPtr again = readBack(file);
    again->setTitle(W("abc"));
    ASSERT_EQ(writeTrackTags(*again, true, true, false), 0);
    const Bytes written = readFile(file);
    const std::vector<Chunk> items = infoItems(written);
    // HYSV now comes before the text items. The second write leaves ISFT and the container where
    // they were, removes its own old text items and adds the new ones at the end.
    EXPECT_EQ(idsOf(items),
              (std::vector<std::string>{"ISFT", "HYSV", "INAM", "IPRD", "IART", "IGNR", "ICMT", "trkn"}));
    EXPECT_EQ(items[0].payload, "Recorder 1.0");
    EXPECT_EQ(items[2].payload, "abc"); // size 3, its pad byte checked by chunksOf
    const std::vector<Chunk> hysv = chunksOf(items[1].payload, 0, items[1].payload.size());
    ASSERT_EQ(hysv.size(), 1u);
    // The extra 8 bytes are the header of the "data" chunk inside HYDX.
    EXPECT_EQ(hysv[0].payload.size(), blockSize + 8); // padded to the stored block size
    EXPECT_EQ(find(formChunks(written), "data")->payload, audio);
    EXPECT_EQ(readBack(file)->getTitle(), W("abc"));
}

TEST_F(WavTagTest, WithoutThePrivateBlockAnEmptyContainerEndsTheList)
{
    const fs::path file = dir.write("t.wav", wave(fmtChunk() + chunk("data", audioBytes())));
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    // The first write stored both a comment and a private block. The second one therefore has to
    // remove the ICMT item and empty the container, not merely avoid adding them.
    t->setComment(String());
    ASSERT_EQ(writeTrackTags(*t, false, false, false), 0);
    const std::vector<Chunk> items = infoItems(readFile(file));
    EXPECT_EQ(idsOf(items), (std::vector<std::string>{"INAM", "IPRD", "IART", "IGNR", "trkn", "HYSV"}));
    EXPECT_TRUE(items.back().payload.empty());
}

TEST_F(WavTagTest, WriteKeepsTrailingBytesAndPermissionBits)
{
    const Bytes trailing = "junk after the form";
    const fs::path file = dir.write("t.wav", wave(fmtChunk() + chunk("data", audioBytes()), trailing));
    // With the common umask of 022 a newly created file would get 0644, so finding 0640 after the
    // write shows that the mode was carried over.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    TrackPtr t = filled(file);
    ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
    const Bytes written = readFile(file);
    EXPECT_EQ(written.substr(written.size() - trailing.size()), trailing);
    // The RIFF size plus its 8-byte header has to end exactly where the trailing bytes begin, so
    // the grown form must not swallow them.
    EXPECT_EQ(le32(written, 4) + 8, written.size() - trailing.size());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readBack(file)->getTitle(), W("Tïtle"));
}

// ---- reading --------------------------------------------------------------------------

TEST_F(WavTagTest, ReadsItemsUpToTheirFirstZeroAndEmptyItemsClearTheirField)
{
    const Bytes longText(1500, 'L');
    struct Case {
        const char* name;
        Bytes list;
    } cases[] = {
        {"plain", infoList(chunk("INAM", Bytes("Name\0", 5)) + chunk("ICMT", "") + chunk("IART", longText) +
                           chunk("IPRD", "Caf\xC3\xA9 \xEF\xBF\xBD") + chunk("IGNR", "Caf\xE9 \x80"))},
        {"length word", chunk("LIST", [&] {
             // This variant puts a 32-bit count between "INFO" and the first item. A reader that
             // does not skip it would take the count for an item id.
             Bytes items = chunk("INAM", Bytes("Name\0", 5)) + chunk("ICMT", "") + chunk("IART", longText);
             Bytes p = "INFO";
             putLe32(p, uint32_t(items.size())); // the list's size - 8
             return p + items;
         }())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write("r.wav", wave(fmtChunk() + chunk("data", "\1\2\3\4") + c.list));
        TrackPtr t = trackAt(file);
        // Filled in beforehand so that the empty ICMT item has something to clear. Without it, an
        // item that was ignored would look the same as one that was applied.
        t->setComment(W("old comment"));
        ASSERT_EQ(readTrackTags(*t, false, true), 0);
        EXPECT_EQ(t->getTitle(), W("Name"));
        EXPECT_TRUE(t->getComment().empty());
        EXPECT_EQ(t->getArtist(), W(std::string(1024, 'L'))); // cut at 1 KiB
        // Only the plain list has IPRD and IGNR items. The lone bytes E9 and 80 are not valid
        // UTF-8, and in Windows-1252 they stand for é and the euro sign.
        if (std::string(c.name) == "plain") {
            EXPECT_EQ(t->getAlbum(), W("Café \xEF\xBF\xBD"));  // UTF-8, its own U+FFFD kept
            EXPECT_EQ(t->getGenre(), W("Café \xE2\x82\xAC")); // not UTF-8: Windows-1252
        }
    }
}

// The length from the file: the data chunk's bytes over the format's bytes
// per second, whole seconds as the analysis stores them; a file without a
// format or data chunk leaves the length as it was.
TEST_F(WavTagTest, TheLengthComesFromTheFormatAndTheDataChunk)
{
    // Seven halves of 88200 bytes make 617400 bytes. Divided by 176400 bytes per second that is
    // 3.5, which is stored as 3.
    Bytes threeAndAHalf;
    for (int i = 0; i < 7; ++i) {
        Bytes half = audioBytes();
        half.resize(half.size() / 2);
        threeAndAHalf += half;
    }
    struct Case {
        const char* name;
        Bytes chunks;
        int32_t seconds;
    } cases[] = {
        {"one second", fmtChunk() + chunk("data", audioBytes()), 1},
        {"three and a half", fmtChunk() + chunk("data", threeAndAHalf), 3},
        {"data before its format", chunk("data", audioBytes()) + fmtChunk() + infoList(chunk("INAM", "N")), 1},
        {"no data", fmtChunk() + infoList(chunk("INAM", "N")), -1},
        {"no format", chunk("data", audioBytes()), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write("length.wav", wave(c.chunks));
        TrackPtr t = trackAt(file);
        // Confirms that a new track starts at -1, so a -1 in the table means that the read left
        // the length alone.
        ASSERT_EQ(t->getPlayTime(), -1);
        ASSERT_EQ(readTrackTags(*t, false, true), 0);
        EXPECT_EQ(t->getPlayTime(), c.seconds);
    }
}

TEST_F(WavTagTest, BadFilesFailWithTrackAndFileUntouched)
{
    const Bytes good = wave(fmtChunk() + chunk("data", audioBytes()) + infoList(chunk("INAM", "Name")));
    Bytes riffTooLong = good;
    // The low byte of the size goes from 0x4C to 0x4E without a carry, so the form claims two
    // bytes more than the file has.
    riffTooLong[4] = char(uint8_t(riffTooLong[4]) + 2);
    Bytes notWave = good;
    notWave.replace(8, 4, "AVI ");
    // A LIST item that claims more than its list holds.
    Bytes itemTooLong = wave(fmtChunk() + chunk("data", "\1\2\3\4") + chunk("LIST", "INFO" + chunk("INAM", "Name") +
                                                                                     Bytes("ICMT\xFF\0\0\0", 8)));
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"not RIFF", "RIFX" + good.substr(4)},
        {"RIFF beyond the file", riffTooLong},
        {"form type", notWave},
        {"item beyond its list", itemTooLong},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = dir.write("bad.wav", bytes);
        TrackPtr t = trackAt(file);
        // Some of these files hold a well-formed title "Name" ahead of or despite the damage. A
        // reader that applied items as it met them would overwrite this value.
        t->setTitle(W("kept"));
        EXPECT_EQ(readTrackTags(*t, false, true), 1);
        EXPECT_EQ(t->getTitle(), W("kept")); // nothing applied before the failure stays
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        EXPECT_EQ(readFile(file), bytes);
    }
    // Every truncation of a good file fails and leaves it as it was.
    for (int percent = 5; percent < 100; percent += 5) {
        SCOPED_TRACE(percent);
        // The RIFF size still describes the whole file, so each cut from 5 to 95 percent leaves a
        // form that claims more bytes than exist.
        const Bytes cut = good.substr(0, good.size() * size_t(percent) / 100);
        const fs::path file = dir.write("cut.wav", cut);
        TrackPtr t = trackAt(file);
        EXPECT_EQ(readTrackTags(*t, false, true), 1);
        EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
        EXPECT_EQ(readFile(file), cut);
    }
    // The failed writes must not leave a temporary file in the directory either.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(WavTagTest, TrailingBytesAfterTheFormDoNotFailTheRead)
{
    // Ten bytes of FF are enough to look like a chunk header with a size of almost 4 GiB, so a
    // reader that walked past the end of the form would fail here.
    const fs::path file =
        dir.write("t.wav", wave(fmtChunk() + chunk("data", "\1\2\3\4") + infoList(chunk("INAM", "Name")),
                                Bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)));
    int32_t result = -1;
    TrackPtr t = readBack(file, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(t->getTitle(), W("Name"));
}

// Replacing the file fails at the rename or the flush, or the disk is full:
// the file stays as it was. A temporary that could not be removed either is
// taken away by the next write.
TEST_F(WavTagTest, AFailingReplaceKeepsTheFile)
{
    Hcy::GP::FileReplaceCalls failRename, failFlush, failRenameAndDelete;
    failRename.rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    failFlush.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    failRenameAndDelete.rename = failRename.rename;
    failRenameAndDelete.unlink = [](const char*) {
        errno = EIO;
        return -1;
    };
    const struct {
        const char* name;
        const Hcy::GP::FileReplaceCalls* calls;
        // Files in the directory after the failed write: the track's file alone, or 2 when the
        // temporary could not be deleted.
        size_t filesLeft;
    } cases[] = {{"rename", &failRename, 1},
                 {"flush", &failFlush, 1},
                 {"rename and delete", &failRenameAndDelete, 2},
                 {"disk full", nullptr, 1}};
    const Bytes original = wave(fmtChunk() + chunk("data", audioBytes()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write("t.wav", original);
        TrackPtr t = filled(file);
        {
            // The limit lives only as long as this inner block. If it lasted longer, the second
            // write below would run into it too. Half the original size makes the write stop
            // partway through the copy.
            std::optional<TestSupport::FileSizeLimit> full;
            if (!c.calls) {
                full.emplace(rlim_t(original.size() / 2));
                ASSERT_TRUE(full->ok());
            }
            Hcy::GP::setFileReplaceCalls(c.calls);
            // An EXPECT, so that a failure still reaches the next line and the calls are reset. An
            // ASSERT would return from the test with the failing calls still installed.
            EXPECT_EQ(writeTrackTags(*t, true, true, false), 1);
            Hcy::GP::setFileReplaceCalls(nullptr);
        }
        EXPECT_EQ(readFile(file), original);
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())), c.filesLeft);
        // With the calls and the limit back to normal the same write succeeds. The count of one
        // that follows shows that it also removed a temporary left by the failed attempt.
        ASSERT_EQ(writeTrackTags(*t, true, true, false), 0);
        EXPECT_EQ(size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator())), 1u);
        EXPECT_EQ(readBack(file)->getTitle(), W("Tïtle"));
    }
}

} // namespace
