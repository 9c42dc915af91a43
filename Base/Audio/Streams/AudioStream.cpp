#include "Base/Audio/Streams/AudioStream.h"

#include <cstdint>
#include <limits>

uint32_t AudioStream::getTotalFrames() const
{
    const uint64_t total = uint64_t(getBlockCount()) * getBlockFrames();
    return total > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(total);
}

float AudioStream::getBlockDurationMs() const
{
    const uint32_t rate = getSampleRate();
    // A reader that has no rate (not open, a broken header) has no time
    // base: 0 rather than a division by zero.
    if (rate == 0) return 0.0f;
    return float(getBlockFrames()) * 1000.0f / float(rate);
}
