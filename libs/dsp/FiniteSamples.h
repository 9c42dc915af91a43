#pragma once
// Finding and removing NaN and infinity among samples, once per block.
//
// A live input can deliver a NaN or an infinity, and an effect's recursive
// state that takes one in keeps it for good. The engine's input stage and
// the effects (libs/fxcore/StateRecovery.h) look for them once per block
// with these: a block without any costs one vector pass (a subtract, a
// compare and an OR per four samples).
//
// Audio thread: no allocation, no lock.

#include <cstddef>

namespace Hcy::DSP {

// True when none of `count` values is NaN or infinite.
bool samplesFinite(const float* values, size_t count) noexcept;

// Replaces every NaN and infinity among `count` values by 0; the number
// replaced.
size_t zeroNonFinite(float* values, size_t count) noexcept;

} // namespace Hcy::DSP
