#pragma once
// How an effect core's recursive state recovers from a bad sample.
//
// A filter memory, a delay line, a reverb tank or a captured loop that once
// takes in a NaN or an infinity keeps it for good: every later sample mixes
// it in again, and the effect plays NaN until it is switched off. Live
// inputs can deliver such samples (the engine's input stage zeroes them, but
// a huge finite value can still overflow inside an effect), so every core
// with recursive state checks that state once at the end of each block,
// never per sample, and clears it when the check fails. Knobs, ramps'
// targets and coefficients stay: the effect goes on as if its tail had died.
//
// One check serves every core (each calls recoverState once a block):
//
//     recoverState(statesFinite(m_memory, kMemoryFloats), [this] { clearMemories(); });
//     recoverState(blockFinite(left, right, frames), [this] { clear(); });
//
// The first form checks a few state values (filter memories); the second the
// block the core has just written, for cores whose state is too large to
// look at each block (delay lines, reverb tanks): a non-finite value in them
// reaches the output when it is read, and the state is cleared at the end
// of that block. An effect that records its input and replays it (a
// captured loop, grains, a turntable's record) keeps a bad sample out of the
// recording instead, zeroing it in the block before it goes in:
//
//     zeroNonFinite(block.left, block.frames);
//
// Audio thread: no allocation, no lock, no branch per sample.

#include <cstddef>

#include "libs/dsp/FiniteSamples.h"

namespace Hcy::FXCORE {

// True when none of `count` state values is NaN or infinite.
inline bool statesFinite(const float* values, size_t count) noexcept { return DSP::samplesFinite(values, count); }

// The two channels of a block just written.
inline bool blockFinite(const float* left, const float* right, size_t frames) noexcept
{
    return DSP::samplesFinite(left, frames) && DSP::samplesFinite(right, frames);
}

// Replaces every NaN and infinity among `count` values by 0; the number
// replaced. A block without any costs one checking pass.
using DSP::zeroNonFinite;

// The end of a block: runs `clear` when `finite` is false; true when it ran.
template <class Clear>
inline bool recoverState(bool finite, Clear&& clear)
{
    if (finite) [[likely]]
        return false;
    clear();
    return true;
}

} // namespace Hcy::FXCORE
