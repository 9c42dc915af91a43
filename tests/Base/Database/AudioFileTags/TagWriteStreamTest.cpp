#include "Base/Database/AudioFileTags/TagWriteStream.h"

#include <gtest/gtest.h>

#include <taglib/tbytevectorstream.h>

#include <random>
#include <string>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace {

std::string bytesOf(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

TagLib::ByteVector pattern(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + seed * 7) & 0xFF);
    return TagLib::ByteVector(s.data(), static_cast<unsigned int>(s.size()));
}

// Random inserts that grow and shrink the file (moves of more than one
// piece among them), removals, writes, truncations and reads, made on the
// file and on TagLib's stream in memory: both end with the same bytes, and
// every read and position on the way agrees.
TEST(TagWriteStreamTest, EditsMatchTagLibsStreamInMemory)
{
    TestSupport::TempDir dir;
    const TagLib::ByteVector start = pattern(3 * 1024 * 1024 + 17, 1);
    const auto file = dir.write("f.bin", bytesOf(start));
    TagWriteStream stream(file.string());
    ASSERT_TRUE(stream.isOpen());
    TagLib::ByteVectorStream oracle(start);
    std::mt19937 random(42);
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const unsigned long length = static_cast<unsigned long>(oracle.length());
        const unsigned long at = random() % (length + 1);
        switch (random() % 5) {
        case 0: {
            const unsigned long replace = random() % (length - at + 1) % 200000;
            const TagLib::ByteVector data = pattern(random() % 300000, uint32_t(step));
            stream.insert(data, at, replace);
            oracle.insert(data, at, replace);
            EXPECT_EQ(stream.tell(), long(at + data.size()));
            break;
        }
        case 1: {
            const unsigned long count = random() % (length - at + 1) % 200000;
            stream.removeBlock(at, count);
            oracle.removeBlock(at, count);
            break;
        }
        case 2: {
            const TagLib::ByteVector data = pattern(random() % 5000, uint32_t(step));
            stream.seek(long(at));
            oracle.seek(long(at));
            stream.writeBlock(data);
            oracle.writeBlock(data);
            break;
        }
        case 3: {
            const long cut = long(length - random() % 1000 % (length + 1));
            stream.truncate(cut);
            oracle.truncate(cut);
            break;
        }
        default: {
            const unsigned long want = random() % 10000;
            stream.seek(long(at));
            oracle.seek(long(at));
            EXPECT_EQ(bytesOf(stream.readBlock(want)), bytesOf(oracle.readBlock(want)));
            EXPECT_EQ(stream.tell(), oracle.tell());
            break;
        }
        }
        ASSERT_EQ(stream.length(), oracle.length());
    }
    ASSERT_TRUE(stream.finish());
    EXPECT_TRUE(TestSupport::TempDir::read(file) == bytesOf(*oracle.data())) << "the file differs";
}

// A write, a move or a growth past a full disk fails the stream, which says
// so at the end; a stream without a file fails too.
TEST(TagWriteStreamTest, AFailedWriteIsToldAtTheEnd)
{
    TestSupport::TempDir dir;
    const TagLib::ByteVector start = pattern(64 * 1024, 2);
    const struct {
        const char* name;
        void (*edit)(TagWriteStream&);
    } cases[] = {
        {"grown insert", [](TagWriteStream& s) { s.insert(pattern(8192, 3), 10, 0); }},
        {"write at the end", [](TagWriteStream& s) {
             s.seek(0, TagLib::IOStream::End);
             s.writeBlock(pattern(8192, 4));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.write("f.bin", bytesOf(start));
        TagWriteStream stream(file.string());
        ASSERT_TRUE(stream.isOpen());
        {
            TestSupport::FileSizeLimit full(start.size() + 100);
            ASSERT_TRUE(full.ok());
            c.edit(stream);
        }
        // What comes after a failure does not clear it.
        stream.seek(0);
        stream.writeBlock(pattern(10, 5));
        errno = 0;
        EXPECT_FALSE(stream.finish());
        EXPECT_EQ(errno, EFBIG);
    }
    TagWriteStream missing((dir.path() / "missing").string());
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.finish());
}

} // namespace
