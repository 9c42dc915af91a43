// The tag readers' read-only stream against TagLib's own file stream: the
// same calls on the same file give the same bytes and positions, wherever
// the windows it caches begin and end.

#include "Base/Database/AudioFileTags/TagReadStream.h"

#include <gtest/gtest.h>
#include <taglib/tfilestream.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempDir.h"

namespace {

using Pos = TagLib::IOStream::Position;
using TestSupport::TempDir;

// Gives the same bytes on every run, from a 32-bit generator whose unsigned arithmetic wraps. The
// size does not enter the sequence, so a shorter result is the start of a longer one.
std::string patternBytes(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 0x12345678u;
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low byte of such a generator repeats every 256 steps.
        // As 256 divides 8192, a read from the wrong window could then give the right bytes and go
        // unnoticed.
        b = char(x >> 24);
    }
    return bytes;
}

std::filesystem::path writeFile(const TempDir& dir, const char* leaf, const std::string& bytes)
{
    const std::filesystem::path file = dir.path() / leaf;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST(TagReadStream, EveryReadAndSeekGivesWhatTagLibsFileStreamGives)
{
    TempDir dir;
    // Three windows and a part, so reads cross window edges and the last
    // window is short; more windows than the cache holds are visited.
    const size_t size = 8192 * 5 + 1234;
    const std::filesystem::path file = writeFile(dir, "a.mp3", patternBytes(size));
    const long n = long(size);
    // The steps run in order on one pair of streams, so a Current offset counts from where the
    // last read stopped: the first step ends at 10 and the second reads from there to 4106. Others
    // aim before the start or past the end, or cross a multiple of 8192, as 40 bytes from 8180 do.
    const struct {
        long offset;
        Pos from;
        unsigned long length;
    } steps[] = {
        {0, Pos::Beginning, 10},         {0, Pos::Current, 4096},      {8180, Pos::Beginning, 40},
        {-128, Pos::End, 128},           {-32, Pos::End, 32},          {-10, Pos::Current, 20},
        {16380, Pos::Beginning, 9000},   {0, Pos::Beginning, 0},       {n - 5, Pos::Beginning, 100},
        {0, Pos::Current, 10},           {n + 50, Pos::Beginning, 10}, {-n - 1, Pos::End, 10},
        {-1, Pos::Beginning, 16},        {100, Pos::Beginning, ulong(n) + 5000},
        {8192 * 4, Pos::Beginning, 8192}, {1, Pos::Beginning, 8192 * 3}, {24000, Pos::Beginning, 1},
        {8191, Pos::Beginning, 2},       {40000, Pos::Beginning, 3000}, {5, Pos::Beginning, 1},
        {0, Pos::End, 1},                {-1, Pos::End, 1},            {0, Pos::Beginning, 900},
        {200, Pos::Current, 1024},       {-3000, Pos::Current, 2000},
    };
    TagLib::FileStream theirs(file.c_str(), true);
    TagReadStream ours(file.string());
    ASSERT_TRUE(theirs.isOpen());
    ASSERT_TRUE(ours.isOpen());
    EXPECT_TRUE(ours.readOnly());
    EXPECT_EQ(ours.length(), theirs.length());
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        theirs.seek(steps[i].offset, steps[i].from);
        ours.seek(steps[i].offset, steps[i].from);
        // Fatal, because a read from a wrong position would make the comparisons below
        // meaningless.
        ASSERT_EQ(ours.tell(), theirs.tell());
        const TagLib::ByteVector expected = theirs.readBlock(steps[i].length);
        const TagLib::ByteVector got = ours.readBlock(steps[i].length);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        // TagLib's stream stays past the end after a short read; the
        // position is compared where it is inside the file.
        if (theirs.tell() <= n) {
            EXPECT_EQ(ours.tell(), theirs.tell());
        }
    }
}

TEST(TagReadStream, WritesAreRefusedAndOnlyARegularFileOpens)
{
    TempDir dir;
    const std::string bytes = patternBytes(3000);
    const std::filesystem::path file = writeFile(dir, "b.mp3", bytes);
    {
        TagReadStream stream(file.string());
        ASSERT_TRUE(stream.isOpen());
        // Each edit would show if it went through: the write changes the first bytes, the insert
        // adds eight, the removal takes 100 and the truncation leaves 10.
        stream.seek(0, Pos::Beginning);
        stream.writeBlock(TagLib::ByteVector("written"));
        stream.insert(TagLib::ByteVector("inserted"), 10, 0);
        stream.removeBlock(0, 100);
        stream.truncate(10);
        EXPECT_EQ(stream.length(), 3000);
    }
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);

    EXPECT_FALSE(TagReadStream((dir.path() / "missing.mp3").string()).isOpen());
    // The directory exists under an audio file's name, so only its kind can make the open fail.
    std::filesystem::create_directory(dir.path() / "folder.mp3");
    TagReadStream folder((dir.path() / "folder.mp3").string());
    EXPECT_FALSE(folder.isOpen());
    EXPECT_EQ(folder.readBlock(10).size(), 0u);

    TagReadStream empty(writeFile(dir, "empty.mp3", std::string()).string());
    ASSERT_TRUE(empty.isOpen());
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(empty.readBlock(2048).size(), 0u);
}

} // namespace
