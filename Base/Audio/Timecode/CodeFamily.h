#pragma once
// The position codes of timecode media. A medium carries its absolute
// position as one bit per code period: the output of a maximal-length shift
// register, so any N successive bits name the register's state and the state
// names the position. A family is one such register; an index of 2^(N-10)
// entries (the states whose low 10 bits are zero) turns a state into its
// position in about a thousand register steps instead of a table of every
// state.
//
// Families are process-wide and read-only once built. They are built on
// first use, each once (std::call_once), by whoever constructs a decoder:
// never on the audio thread. Everything else here is allocation-free.

#include <cstdint>
#include <memory>
#include <span>

struct CodeFamily {
    int32_t id = 0;
    // Bit positions of the four taps of each feedback, 32 where unused. The
    // feedback itself always comes from the masks below, which also covers
    // a family of more than four taps (family 3 has ten; its positions are
    // all 32).
    int32_t forwardTapPositions[4] = {32, 32, 32, 32};
    int32_t backwardTapPositions[4] = {32, 32, 32, 32};
    int32_t bits = 0;           // N
    uint32_t taps = 0;          // forward feedback mask
    uint32_t reverseTaps = 0;   // ((taps << 1) and (2^N - 1)) or 1
    uint32_t seed = 0;          // the state at position 0
    // reverseTaps mirrored over N bits: the backward feedback read from bits
    // in arrival order (newest lowest), as a search keeps them.
    uint32_t mirroredReverseTaps = 0;
    std::unique_ptr<int32_t[]> index; // 2^(N-10) entries

    uint32_t mask() const { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }
    int32_t indexSize() const { return 1 << (bits - 10); }

    static uint32_t parity(uint32_t x) { return uint32_t(__builtin_parity(x)); }
    // The bit a forward step shifts in at the bottom.
    uint32_t forwardFeedback(uint32_t s) const { return parity(s & taps); }
    // The bit a backward step shifts in at the top.
    uint32_t backwardFeedback(uint32_t s) const { return parity(s & reverseTaps); }
    uint32_t stepForward(uint32_t s) const { return ((s << 1) | forwardFeedback(s)) & mask(); }
    uint32_t stepBackward(uint32_t s) const { return (s >> 1) | (backwardFeedback(s) << (bits - 1)); }

    // The position of a register read forwards: the number of forward steps
    // from the seed, in [0, 2^N - 1). Audio thread: no allocation.
    int32_t positionOf(uint32_t state) const;
    // The position of a register read backwards: N - 1 codes lower, since the
    // newest bit then sits at the top of the register.
    int32_t positionOfBackward(uint32_t state) const;

    // The register filled with the last N bits of `arrivals` (the newest
    // bit lowest), as a reader in the given direction holds them.
    uint32_t registerFromArrivals(uint64_t arrivals, bool forward) const;
    // Reverses the low n bits of x.
    static uint32_t reverseBits(uint32_t x, int32_t n);
};

using CodeFamilyList = std::span<const CodeFamily* const>;

// Family 1..5 with its index built; any other id is a programming error.
// Not on the audio thread the first time a family is asked for.
const CodeFamily& codeFamily(int32_t id);
// A family of its own, index and all: a full pass through the register's
// period (8.4 million steps for family 1). Not on the audio thread.
CodeFamily makeCodeFamily(int32_t id);
// The families the legacy decoder searches: 1 and 2.
CodeFamilyList legacyCodeFamilies();
// The families the second-generation decoder searches: 4 and 5.
CodeFamilyList gen2CodeFamilies();
