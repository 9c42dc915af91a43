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
// Any thread may use its own object; the mapped bytes are shared with other
// processes of the user.

#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/gp/String.h"

class InstanceBlock {
public:
    static constexpr size_t kTextUnits = 260;
    static constexpr size_t kSize = 2 + kTextUnits * 2; // 522
    enum Flag : uint16_t { FlagIdle = 0, FlagFileArgument = 1, FlagBringToFront = 3 };

    InstanceBlock() = default;
    // Unmaps the block and lets the lock go.
    ~InstanceBlock();
    InstanceBlock(const InstanceBlock&) = delete;
    InstanceBlock& operator=(const InstanceBlock&) = delete;

    // "<runtime folder>/instance" (Hcy::GP::defaultRuntimeFolder).
    static std::string defaultPath();

    // True when no other instance holds the block: this one then keeps it
    // mapped (flag 0) and locked; when the block cannot be set up (no private
    // folder, a file that is not ours, a failing map) the answer is still
    // true, without a view. False when another instance holds it: the file
    // argument (empty: none) was deposited (depositFileArgument) and the
    // block let go again.
    bool acquire(const std::string& path, const Hcy::GP::String& fileArgument);
    bool hasView() const { return m_view != nullptr; }

    // The first instance's poll: flag 1 or 3 is reset to 0 and returned;
    // 0 otherwise (also without a view).
    uint16_t takeRequest();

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
};
