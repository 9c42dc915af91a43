#pragma once
// The block through which the instances of the program of one user find
// each other: a 522-byte file in the user's private runtime folder (mode
// 0600), mapped shared. The first instance holds an exclusive flock on it
// for its whole run; a start that cannot take the lock is a second instance.
// A first instance that crashed leaves the file, but its lock goes with the
// process, so the next start becomes the first.
//
// Layout (little-endian): the flag (unsigned 16-bit) at 0, then 260 UTF-16
// units of text, zero-terminated. Flag 0 idle, 1 a second instance left its
// file argument, 3 a request to bring the main window to the front; no
// other value is acted on. Only the flag is a hand-shake: a second instance
// writes the text before it sets the flag to 1, the first only resets it.
//
// The block's bytes are reserved on the disk (posix_fallocate) before the
// file is mapped: a runtime folder on a full tmpfs would otherwise take the
// size but not back the page, and the first write into the mapping would
// end the process with SIGBUS.
//
// Any thread may use its own object; the mapped bytes are shared with other
// processes of the user.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

#include "libs/gp/String.h"

class InstanceBlock {
public:
    static constexpr size_t kTextUnits = 260;
    static constexpr size_t kSize = 2 + kTextUnits * 2; // 522
    enum Flag : uint16_t { FlagIdle = 0, FlagFileArgument = 1, FlagBringToFront = 3 };
    // What a second instance's acquire did with its request.
    enum class HandOver {
        NotAsked,       // not a second instance (or not asked yet)
        FileDeposited,  // the file argument is in the block (flag 1)
        FrontRequested, // no file argument: the first asked to come to the front (flag 3)
        Busy,           // the first has not taken an earlier deposit yet: nothing handed
        TooLong,        // the argument does not fit the block's 259 units: nothing handed
        Unreachable,    // the block could not be mapped or reserved: nothing handed
    };

    InstanceBlock() = default;
    // Unmaps the block and lets the lock go.
    ~InstanceBlock();
    InstanceBlock(const InstanceBlock&) = delete;
    InstanceBlock& operator=(const InstanceBlock&) = delete;

    // "<runtime folder>/instance" (Hcy::GP::defaultRuntimeFolder).
    static std::string defaultPath();

    // True when no other instance holds the block: this one then keeps it
    // mapped (flag 0) and locked; when the block cannot be set up (no private
    // folder, a file that is not ours, no room for its bytes, a failing map)
    // the answer is still true, without a view (setupFailure says why).
    // False when another instance holds it: the file argument was deposited
    // (depositFileArgument), or, without one, the first asked to come to the
    // front (flag 3, when the flag is 0), and the block let go again;
    // handOver says which, or why nothing was handed.
    bool acquire(const std::string& path, const Hcy::GP::String& fileArgument);
    bool hasView() const { return m_view != nullptr; }
    HandOver handOver() const { return m_handOver; }
    // Why the first instance runs without a view ("" when it has one, or
    // when it is a second instance).
    const std::string& setupFailure() const { return m_setupFailure; }

    // Tests: the reservation of the block's bytes, in place of
    // posix_fallocate (an error number as it returns, 0 for success); an
    // empty function restores posix_fallocate.
    using SpaceReserver = std::function<int(int fd, off_t length)>;
    static void setSpaceReserver(SpaceReserver reserver);

    // The first instance's poll: flag 1 or 3 is reset to 0 and returned;
    // 0 otherwise (also without a view).
    uint16_t takeRequest();
    // The text of the mapped block (empty without a view): read after
    // takeRequest answered 1.
    Hcy::GP::String readHandedText() const { return m_view ? readText(m_view) : Hcy::GP::String(); }

    // The second instance's deposit into a mapped block: nothing when the flag
    // is not 0 or the argument is empty; else the argument is copied (at most
    // 259 units and the terminator, one fewer when the copy would end on a
    // high surrogate) and the flag set to 1 after it. True when deposited.
    static bool depositFileArgument(unsigned char* block, const Hcy::GP::String& argument);
    static uint16_t readFlag(const unsigned char* block);
    static void writeFlag(unsigned char* block, uint16_t flag);
    // The text of a block, up to its terminator or the 260th unit.
    static Hcy::GP::String readText(const unsigned char* block);

private:
    int m_fd = -1;
    unsigned char* m_view = nullptr;
    HandOver m_handOver = HandOver::NotAsked;
    std::string m_setupFailure;
};
