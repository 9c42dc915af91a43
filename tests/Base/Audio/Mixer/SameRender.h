#pragma once
// Bit-for-bit comparisons of two renders of the same graph: one taking a
// shortcut (rest skipping, standing blocks) and one rendering everything
// must leave the same bits in every buffer, ramp and meter, so equal floats
// are not enough (+0.0 and -0.0 compare equal and would hide a fault).

#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Streams/AudioWavePair.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace MixerTest {

inline bool sameBits(const AudioWavePair& a, const AudioWavePair& b)
{
    return a.frames() == b.frames() && std::memcmp(a.left(), b.left(), a.frames() * sizeof(float)) == 0 &&
           std::memcmp(a.right(), b.right(), a.frames() * sizeof(float)) == 0;
}

inline bool sameRamp(const GainRamp& x, const GainRamp& y)
{
    return std::bit_cast<uint32_t>(x.value) == std::bit_cast<uint32_t>(y.value) && x.steps == y.steps &&
           std::bit_cast<uint32_t>(x.step) == std::bit_cast<uint32_t>(y.step);
}

inline bool sameMeter(const LevelMeter& x, const LevelMeter& y)
{
    return std::bit_cast<uint32_t>(x.level()) == std::bit_cast<uint32_t>(y.level()) &&
           std::bit_cast<uint32_t>(x.clipHold()) == std::bit_cast<uint32_t>(y.clipHold());
}

} // namespace MixerTest
