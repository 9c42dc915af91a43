/*
 * Checks how a later start of the program hands its file argument to the running first one through
 * a small locked file. The instance that gets the lock goes on starting, even when it has no
 * usable view of the block; a refused one learns from handOver what became of its request. The
 * block begins with a 16-bit flag, 0 for idle, 1 for a deposited file and 3 for bring to front,
 * followed by zero-terminated UTF-16 text. The first instance polls the flag with takeRequest and
 * then reads the text. The first test works on bare bytes, the others on files in a temporary
 * folder.
 */
#include "Base/App/InstanceBlock.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

using Hcy::GP::String;

namespace {

using Block = std::array<unsigned char, InstanceBlock::kSize>;

String repeated(char16_t unit, size_t count) { return String(count, unit); }

// The runtime folder as the program makes it: private to the user.
std::string privateFolder(const TestSupport::TempDir& dir)
{
    // A folder open to the group would leave the first instance without a view, so the tests that
    // need one use this subfolder.
    const std::string folder = (dir.path() / "run").string();
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

} // namespace

TEST(InstanceBlock, DepositOfTheFileArgument)
{
    // Cutting at 259 units would keep the first half of the surrogate pair and lose the second, so
    // the deposit steps back to 258.
    const String highThenLow = repeated(u'a', 258) + u"\xD83D\xDE00" + u"tail"; // unit 259 is a high surrogate
    const struct {
        const char* what;
        uint16_t flagBefore;
        String argument;
        bool deposited;
        String stored; // the text field afterwards
        uint16_t flagAfter;
    } cases[] = {
        {"a path", 0, u"/music/a.mp3", true, u"/music/a.mp3", 1},
        {"no file argument: the flag stays 0", 0, u"", false, u"", 0},
        {"an earlier deposit not yet taken", 1, u"/music/b.mp3", false, u"", 1},
        {"a bring-to-front request pending", 3, u"/music/b.mp3", false, u"", 3},
        {"300 characters: the first 259", 0, repeated(u'x', 300), true, repeated(u'x', 259), 1},
        {"exactly 259", 0, repeated(u'y', 259), true, repeated(u'y', 259), 1},
        {"the 259th a high surrogate: 258 units", 0, highThenLow, true, repeated(u'a', 258), 1},
    };
    for (const auto& c : cases) {
        Block block{};
        InstanceBlock::writeFlag(block.data(), c.flagBefore);
        // With a flag of 1 or 3 already set, both the flag and the text stay as they were, so a
        // request not yet polled is not overwritten.
        EXPECT_EQ(InstanceBlock::depositFileArgument(block.data(), c.argument), c.deposited) << c.what;
        EXPECT_EQ(InstanceBlock::readFlag(block.data()), c.flagAfter) << c.what;
        EXPECT_EQ(InstanceBlock::readText(block.data()), c.stored) << c.what;
        // The text starts at byte 2 with two bytes a unit. The 12 units of /music/a.mp3 end at
        // byte 25 and their terminator fills 26 and 27; for 259 units it fills 520 and 521.
        EXPECT_EQ(block[2 + 2 * c.stored.size()] | block[3 + 2 * c.stored.size()], 0) << c.what << ": terminated";
        // Little-endian on the wire: the flag's low byte first.
        EXPECT_EQ(block[0], c.flagAfter) << c.what;
        EXPECT_EQ(block[1], 0) << c.what;
    }
}

TEST(InstanceBlock, FirstHoldsTheBlockASecondDepositsAndIsRefused)
{
    TestSupport::TempDir dir;
    const std::string path = privateFolder(dir) + "/instance";
    InstanceBlock first;
    // The first instance's own argument is not deposited: the flag must still be 0 for the second
    // one's deposit below to succeed.
    ASSERT_TRUE(first.acquire(path, u"/ignored/for/the/first.mp3"));
    ASSERT_TRUE(first.hasView());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(InstanceBlock::kSize));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    using H = InstanceBlock::HandOver;
    {
        // Separate objects in one process can play separate instances, because a flock lock
        // belongs to the open file description and not to the process.
        InstanceBlock second;
        EXPECT_FALSE(second.acquire(path, u"/music/track.mp3"));
        EXPECT_FALSE(second.hasView());
        EXPECT_EQ(second.handOver(), H::FileDeposited);
    }
    {
        InstanceBlock busy;
        EXPECT_FALSE(busy.acquire(path, u"/music/other.mp3"));
        EXPECT_EQ(busy.handOver(), H::Busy) << "the first has not taken the earlier deposit";
    }
    // Polling returns the flag and resets it to 0, but leaves the text in place to be read
    // afterwards.
    EXPECT_EQ(first.takeRequest(), InstanceBlock::FlagFileArgument);
    EXPECT_EQ(first.readHandedText(), u"/music/track.mp3") << "the first deposit, whole";
    EXPECT_EQ(first.takeRequest(), 0) << "the poll reset the flag";
    {
        InstanceBlock third;
        EXPECT_FALSE(third.acquire(path, u""));
        EXPECT_EQ(third.handOver(), H::FrontRequested);
    }
    EXPECT_EQ(first.takeRequest(), InstanceBlock::FlagBringToFront) << "without a file the window is asked for";
    {
        // Cut to the block's 259 units it would name another file.
        InstanceBlock longer;
        // kTextUnits counts the terminator, 260 in all. The slash and 259 letters make 260 units
        // and leave no room for it, so the path is refused whole; one letter less makes 259 and
        // fits.
        EXPECT_FALSE(longer.acquire(path, u"/" + repeated(u'a', InstanceBlock::kTextUnits - 1)));
        EXPECT_EQ(longer.handOver(), H::TooLong);
    }
    EXPECT_EQ(first.takeRequest(), 0) << "nothing handed";
    {
        InstanceBlock fits;
        EXPECT_FALSE(fits.acquire(path, u"/" + repeated(u'a', InstanceBlock::kTextUnits - 2)));
        EXPECT_EQ(fits.handOver(), H::FileDeposited) << "259 units fit";
    }
}

// A runtime folder on a full tmpfs takes the block's size but cannot back
// its page: the reservation fails, and neither instance writes into the
// mapping (a write there would end it with SIGBUS).
TEST(InstanceBlock, NoRoomForTheBlockLeavesTheFirstWithoutAViewAndTheSecondWithoutADeposit)
{
    TestSupport::TempDir dir;
    const std::string path = privateFolder(dir) + "/instance";
    // A block of the full size an earlier run left, sparse.
    {
        // The leftover already has the right size, so its size alone does not show that the pages
        // behind it can be written.
        const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_EQ(::ftruncate(fd, off_t(InstanceBlock::kSize)), 0);
        ::close(fd);
    }
    int reservations = 0;
    // Stands in for the real reservation and fails as a full disk would. The hook is static and
    // refers to a local counter, so it is taken out again at the end of the test.
    InstanceBlock::setSpaceReserver([&](int, off_t length) {
        EXPECT_EQ(length, off_t(InstanceBlock::kSize));
        ++reservations;
        return ENOSPC;
    });
    InstanceBlock first;
    EXPECT_TRUE(first.acquire(path, u"")) << "the start goes on";
    EXPECT_FALSE(first.hasView());
    EXPECT_NE(first.setupFailure().find("No space left on device"), std::string::npos) << first.setupFailure();
    EXPECT_EQ(first.takeRequest(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "emptied: no second instance maps it";
    {
        InstanceBlock second;
        // The lock is independent of the view: a first instance without one still refuses others,
        // which then have nowhere to leave their file.
        EXPECT_FALSE(second.acquire(path, u"/music/track.mp3")) << "the first still holds the lock";
        EXPECT_EQ(second.handOver(), InstanceBlock::HandOver::Unreachable);
    }
    EXPECT_EQ(reservations, 1) << "an empty block is not mapped by the second";
    InstanceBlock::setSpaceReserver({});
}

TEST(InstanceBlock, ThePollActsOnOneAndThreeOnly)
{
    TestSupport::TempDir dir;
    const std::string path = privateFolder(dir) + "/instance";
    InstanceBlock first;
    ASSERT_TRUE(first.acquire(path, u""));
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The flag is written through a separate descriptor, low byte first, and the instance has to
    // see it in its view. Each round overwrites the whole flag, so the 2 left untouched does not
    // disturb the round with 1.
    for (uint16_t flag : {uint16_t(3), uint16_t(2), uint16_t(1), uint16_t(0xFFFF)}) {
        const unsigned char bytes[2] = {uint8_t(flag), uint8_t(flag >> 8)};
        ASSERT_EQ(::pwrite(fd, bytes, 2, 0), 2);
        const bool acted = flag == 1 || flag == 3;
        EXPECT_EQ(first.takeRequest(), acted ? flag : 0) << flag;
        unsigned char after[2] = {};
        ASSERT_EQ(::pread(fd, after, 2, 0), 2);
        // Values other than 1 and 3 are neither reported nor reset. For 0xFFFF the bytes read back
        // give 255 | 65280, again 65535.
        EXPECT_EQ(after[0] | after[1] << 8, acted ? 0 : flag) << flag;
    }
    ::close(fd);
}

TEST(InstanceBlock, AKilledFirstInstanceNeverBlocksTheNextStart)
{
    TestSupport::TempDir dir;
    const std::string path = privateFolder(dir) + "/instance";
    // The child reports through the pipe once it has tried for the block. Without that wait the
    // parent could take the lock first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps the lock by sleeping in pause until it is killed, and never returns into the
    // test runner.
    if (child == 0) {
        InstanceBlock block;
        const char answer = block.acquire(path, u"") && block.hasView() ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, '1');
    {
        // Besides being refused, this start leaves a deposit that nobody takes; it is the stale
        // one the last check looks for.
        InstanceBlock second;
        EXPECT_FALSE(second.acquire(path, u"/a.mp3")) << "the child runs";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // SIGKILL runs no destructor, so only the kernel can have released the lock. waitpid has
    // returned by now, so the child is gone and this attempt does not race with its end.
    InstanceBlock next;
    EXPECT_TRUE(next.acquire(path, u""));
    EXPECT_TRUE(next.hasView());
    EXPECT_EQ(next.takeRequest(), 0) << "the stale deposit is cleared at the take-over";
}

TEST(InstanceBlock, ABlockOthersCouldTouchIsNotUsed)
{
    TestSupport::TempDir dir;
    const std::string folder = privateFolder(dir);
    // A file readable by others, a symbolic link and a folder open to the
    // group: start-up goes on (true) without a view.
    const std::string open = folder + "/open";
    ::close(::open(open.c_str(), O_CREAT | O_RDWR, 0644));
    ::chmod(open.c_str(), 0644);
    const std::string link = folder + "/link";
    ASSERT_EQ(::symlink(open.c_str(), link.c_str()), 0);
    // The mode is set again with chmod after mkdir because the umask can strip bits: 022 would
    // turn 0770 into 0750, and the folder would no longer be writable by the group.
    const std::string shared = (dir.path() / "shared").string();
    ::mkdir(shared.c_str(), 0770);
    ::chmod(shared.c_str(), 0770);
    for (const std::string& path : {open, link, shared + "/instance"}) {
        InstanceBlock block;
        EXPECT_TRUE(block.acquire(path, u"/a.mp3")) << path;
        EXPECT_FALSE(block.hasView()) << path;
    }
    // The link leads to this same file, so the size also shows that nothing was written through
    // the link.
    struct stat st {};
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "nothing written into a file others can read";
}

TEST(InstanceBlock, ABlockStillBeingMadeTakesNoDeposit)
{
    TestSupport::TempDir dir;
    const std::string path = privateFolder(dir) + "/instance";
    // The first instance holds the lock but has not sized the file yet.
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    // Taking the lock by hand freezes the moment between locking and sizing, which a real first
    // instance passes too quickly to be caught in.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    InstanceBlock second;
    EXPECT_FALSE(second.acquire(path, u"/a.mp3"));
    // Still empty: the refused instance neither sized the file itself nor wrote its path into it.
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    ::close(fd);
}
