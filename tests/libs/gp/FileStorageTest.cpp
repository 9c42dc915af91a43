// File storage on real files in a temporary folder.
#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"

#include "tests/support/LibraryLogCapture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

using namespace Hcy::GP;
using TestSupport::TempDir;

namespace {

// Adds no slash, so even an existing folder gets a name of kind File. Tests below use this to
// check that open looks at what is on disk.
FileName nameOf(const std::filesystem::path& p)
{
    return FileName(W(p.string()));
}

} // namespace

TEST(FileStorage, WriteThenReadBack)
{
    TempDir dir;
    auto path = dir / "data.bin";
    {
        // The inner scope ends this object before the file is opened again for reading.
        FileStorage f;
        ASSERT_TRUE(f.open(nameOf(path), StorageModeWrite));
        EXPECT_EQ(f.mode(), StorageModeWrite);
        EXPECT_EQ(f.state(), StorageGood);
        EXPECT_EQ(f.write("hello world", 11), 11u);
        EXPECT_EQ(f.getPosition64(), 11);
        EXPECT_EQ(f.getSize(), 11); // bytes still buffered count
        EXPECT_TRUE(f.fileName().equals(nameOf(path)));
        EXPECT_TRUE(f.close());
        EXPECT_FALSE(f.isOpen());
        EXPECT_TRUE(f.fileName().isEmpty());
    }
    // Reads the file without going through FileStorage, so a fault shared by its write and read
    // could not hide.
    EXPECT_EQ(TempDir::read(path), "hello world");

    FileStorage f;
    ASSERT_TRUE(f.open(nameOf(path), StorageModeRead));
    EXPECT_EQ(f.getSize(), 11);
    char buf[16] = {};
    EXPECT_EQ(f.read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(f.state(), StorageGood);
    // A read-only file refuses writes of its own accord.
    EXPECT_EQ(f.write("x", 1), 0u);
    EXPECT_EQ(f.state(), StorageFailed);
    // An absolute seek clears the failure left by the refused write, so reading can go on.
    f.seek(6, SeekFromStart);
    EXPECT_EQ(f.state(), StorageGood);
    // Position 6 of 11 leaves 5 bytes. They are delivered although 10 were asked for, and the
    // short count sets the failed state.
    EXPECT_EQ(f.read(buf, 10), 5u); // short: failed
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(f.state(), StorageFailed);
    // Standing at the end is still good; only a read that asks for more than is left fails.
    f.seek(0, SeekFromEnd);
    EXPECT_EQ(f.getPosition64(), 11);
    EXPECT_TRUE(f.isGood());
}

TEST(FileStorage, ModeTwoTruncatesAndModeThreeKeepsOrCreates)
{
    TempDir dir;
    auto path = dir.write("keep.bin", "0123456789");
    {
        FileStorage f;
        ASSERT_TRUE(f.open(nameOf(path), StorageModeReadWrite));
        EXPECT_EQ(f.getSize(), 10);
        // Trace: "ab" replaces "45", the read returns '6' at offset 6, and "Z" replaces the '7'.
        // The position is shared by reads and writes, so no seek is needed between them.
        f.seek(4, SeekFromStart);
        EXPECT_EQ(f.write("ab", 2), 2u);
        // Reading right after writing on one handle sees the file as written.
        char c = 0;
        EXPECT_EQ(f.read(&c, 1), 1u);
        EXPECT_EQ(c, '6');
        EXPECT_EQ(f.write("Z", 1), 1u);
        EXPECT_TRUE(f.close());
    }
    EXPECT_EQ(TempDir::read(path), "0123ab6Z89");

    auto created = dir / "new.bin";
    {
        FileStorage f;
        ASSERT_TRUE(f.open(nameOf(created), StorageModeReadWrite));
        EXPECT_EQ(f.getSize(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(created));
    EXPECT_EQ(std::filesystem::file_size(created), 0u);

    {
        FileStorage f;
        ASSERT_TRUE(f.open(nameOf(path), StorageModeWrite));
        // The old content is gone on opening, before anything is written.
        EXPECT_EQ(f.getSize(), 0);
    }
    EXPECT_EQ(TempDir::read(path), "");
}

TEST(FileStorage, RefusedNamesAndModesLeaveItClosed)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        const char* what;
        FileName name;
        int32_t mode;
    };
    const Case cases[] = {
        {"folder name in mode 2", FileName(W(dir.str() + "/folder/")), StorageModeWrite},
        {"existing folder without slash in mode 2", nameOf(dir / "folder"), StorageModeWrite},
        {"empty name", FileName(), StorageModeRead},
        {"unknown mode 0", nameOf(dir / "x.bin"), 0},
        {"unknown mode 4", nameOf(dir / "x.bin"), 4},
        {"container item", FileName(W(dir.str() + "/c.bin"), W("<item")), StorageModeRead},
    };
    for (const Case& c : cases) {
        FileStorage f;
        EXPECT_FALSE(f.open(c.name, c.mode)) << c.what;
        // These requests are turned down before any file is tried, which leaves the state Closed
        // and the mode 0. The next test shows the other outcome, Failed.
        EXPECT_EQ(f.state(), StorageClosed) << c.what;
        EXPECT_EQ(f.mode(), 0) << c.what;
        EXPECT_FALSE(f.isOpen()) << c.what;
    }
    // A refusal must leave the disk alone: the folder is still there, and no mode created x.bin.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
}

TEST(FileStorage, AFileThatCannotBeOpenedIsOpenButFailed)
{
    TempDir dir;
    FileStorage f;
    EXPECT_FALSE(f.open(nameOf(dir / "missing.bin"), StorageModeRead));
    EXPECT_EQ(f.state(), StorageFailed);
    // isOpen() tells only that the storage is not closed. Whether there is a file to work with has
    // to be taken from the result of open or from the state.
    EXPECT_TRUE(f.isOpen());
    char b[2];
    EXPECT_EQ(f.read(b, 2), 0u);
    EXPECT_EQ(f.getPosition64(), -1);
    f.seek(0, SeekFromStart); // no file: nothing changes
    EXPECT_EQ(f.state(), StorageFailed);
    EXPECT_EQ(f.getSize(), 0);
    EXPECT_FALSE(f.flush());
    // The failed state lasts until close(), which brings the storage back to Closed.
    f.close();
    EXPECT_EQ(f.state(), StorageClosed);

    // A folder opened for reading is not a file either.
    EXPECT_FALSE(f.open(nameOf(dir.path()), StorageModeRead));
    EXPECT_EQ(f.state(), StorageFailed);
}

// A named pipe in a scanned folder, or a link to a device, must never be
// opened as a file: opening a pipe blocks until a writer comes, a device
// reads without end. Each open has to come back at once, refused.
TEST(FileStorage, OnlyRegularFilesOpen)
{
    TempDir dir;
    const auto pipe = dir / "pipe.xml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening follows the link, so the type that counts is that of the target and not of the link.
    std::filesystem::create_symlink("/dev/null", dir / "null.xml");
    struct Case {
        const char* what;
        std::filesystem::path path;
        int32_t mode;
    };
    const Case cases[] = {
        {"pipe, mode 1", pipe, StorageModeRead},
        {"pipe, mode 2", pipe, StorageModeWrite},
        {"pipe, mode 3", pipe, StorageModeReadWrite},
        {"device, mode 1", dir / "null.xml", StorageModeRead},
        {"device, mode 2", dir / "null.xml", StorageModeWrite},
        {"device, mode 3", dir / "null.xml", StorageModeReadWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::LibraryLogCapture capture;
        FileStorage f;
        // Runs on a second thread so that a blocking open shows up as a timeout here instead of
        // hanging the whole test run.
        auto opened = std::async(std::launch::async, [&] { return f.open(nameOf(c.path), c.mode); });
        if (opened.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the open blocks";
            // Release it: open the pipe's other end without waiting.
            int other = ::open(pipe.c_str(), (c.mode == StorageModeRead ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
            // The other end has to stay open until the blocked call has returned, so it is closed
            // only after this wait.
            opened.wait();
            ::close(other);
        }
        // get() also guarantees that the thread is done with f before its state is read below.
        EXPECT_FALSE(opened.get());
        EXPECT_EQ(f.state(), StorageFailed);
        EXPECT_TRUE(capture.contains("not a regular file")) << capture.text();
    }
    // A reader on the pipe makes no difference to a writer.
    int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileStorage f;
    EXPECT_FALSE(f.open(nameOf(pipe), StorageModeWrite));
    ::close(reader);
    // The pipe must not have been replaced by a regular file of the same name.
    EXPECT_EQ(std::filesystem::status(dir / "pipe.xml").type(), std::filesystem::file_type::fifo);
}

TEST(FileStorage, ReadingPastTheEndMarksEndThenFails)
{
    TempDir dir;
    auto path = dir.write("four.bin", "abcd");
    FileStorage f;
    ASSERT_TRUE(f.open(nameOf(path), StorageModeRead));
    char b[4];
    // Reading exactly the 4 bytes there are is no failure. Only the next read, which finds
    // nothing, sets the failed state.
    EXPECT_EQ(f.read(b, 4), 4u);
    EXPECT_TRUE(f.isGood());
    EXPECT_EQ(f.read(b, 1), 0u);
    EXPECT_EQ(f.state(), StorageFailed);
    // Relative seeks are refused while failed; absolute ones recover.
    f.seek(-2, SeekFromCurrent);
    EXPECT_EQ(f.state(), StorageFailed);
    f.seek(1, SeekFromStart);
    EXPECT_EQ(f.state(), StorageGood);
    EXPECT_EQ(f.read(b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), "bcd");
    // A position before the start is refused and puts a good storage into the failed state.
    f.seek(-1, SeekFromStart);
    EXPECT_EQ(f.state(), StorageFailed);
}

TEST(FileStorage, WriteFailureIsReportedNotTakenForSuccess)
{
    TempDir dir;
    TestSupport::FileSizeLimit full(4096);
    ASSERT_TRUE(full.ok());
    FileStorage f;
    ASSERT_TRUE(f.open(nameOf(dir / "full.bin"), StorageModeWrite));
    // The block is far larger than the limit of 4096, so it cannot fit in the file.
    std::string block(200000, 'x');
    uint32_t written = f.write(block.data(), uint32_t(block.size()));
    // Either the write itself fails or the final flush does; never both fine.
    bool closed = f.close();
    // Written bytes may still sit in the buffer, so write can report the full count and the error
    // appears only at close. A caller has to check both results.
    EXPECT_FALSE(written == block.size() && closed);
}

TEST(FileStorage, SparseFileBeyondFourGiB)
{
    TempDir dir;
    auto path = dir / "big.bin";
    const int64_t far = (int64_t(5) << 30) + 3; // 5 GiB + 3
    {
        FileStorage f;
        ASSERT_TRUE(f.open(nameOf(path), StorageModeWrite));
        // Seeking past the end only moves the position. The file grows with the write, which
        // leaves a hole in front of "END" instead of 5 GiB of data.
        f.seek64(far, SeekFromStart);
        ASSERT_TRUE(f.isGood());
        EXPECT_EQ(f.getPosition64(), far);
        // 5 GiB + 3 is 5368709123; taking off 4 GiB leaves 1073741827.
        EXPECT_EQ(f.getPosition(), uint32_t(far)); // the low 32 bits
        EXPECT_EQ(f.write("END", 3), 3u);
        EXPECT_EQ(f.getSize(), far + 3);
        EXPECT_TRUE(f.close());
    }
    FileStorage f;
    ASSERT_TRUE(f.open(nameOf(path), StorageModeRead));
    EXPECT_EQ(f.getSize(), far + 3);
    EXPECT_EQ(storageSize64(f), far + 3);
    f.seek64(-3, SeekFromEnd);
    EXPECT_EQ(f.getPosition64(), far);
    char b[3];
    EXPECT_EQ(f.read(b, 3), 3u);
    EXPECT_EQ(std::string(b, 3), "END");
    // 2^32 is the first offset that no longer fits in 32 bits.
    f.seek64(int64_t(1) << 32, SeekFromStart);
    EXPECT_EQ(f.read(b, 1), 1u);
    EXPECT_EQ(b[0], 0); // the hole reads as zeros
}

TEST(FileStorage, FlushRereadsTheSize)
{
    TempDir dir;
    auto path = dir / "grow.bin";
    FileStorage f;
    ASSERT_TRUE(f.open(nameOf(path), StorageModeReadWrite));
    f.write("12345", 5);
    // The bytes must reach the file while it is still open, so its size on disk is checked without
    // a close.
    EXPECT_TRUE(f.flush());
    EXPECT_EQ(std::filesystem::file_size(path), 5u);
    EXPECT_EQ(f.getSize(), 5);
}
