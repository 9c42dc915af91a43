#pragma once
// Converts one channel of samples between a device's format (16-, 24- or
// 32-bit integers or 32-bit floats, little-endian) and the 32-bit floats of
// the device library's blocks. A device chooses the conversion once when it
// starts and calls it for every channel of every buffer.
//
// Integers become floats by plain scaling (16-bit x / 32768, 24- and 32-bit
// as the upper bytes of a 32-bit integer / 2^31). Floats become integers by
// scaling with 32767 (16-bit) or 2^31 - 256 (24- and 32-bit) and truncating
// toward zero, after limiting to -1 .. +1 (NaN as 0): a sample outside the
// range would otherwise wrap to the opposite sign, a full-scale click.

#include <cstdint>

namespace Hcy::QSA {

// One channel's sample memory; conversions index it in frames. A channel of
// an interleaved buffer starts at its first sample and steps over the other
// channels: stride is the buffer's channel count (1 for a plain buffer).
struct ChannelBuffer {
    void* samples = nullptr;
    uint32_t stride = 1;
};

class SampleConverter {
public:
    using Function = void (*)(const ChannelBuffer& source, uint32_t sourceOffset, const ChannelBuffer& destination,
                              uint32_t destinationOffset, uint32_t frames);

    // Stores the conversion for the pair of formats (channels, interleaved,
    // float, bits per sample on each side); the empty conversion, which
    // writes nothing, when the pair is not one of integer 16/24/32 <-> float
    // 32 or float 32 -> float 32, each side one channel, or an interleaved
    // buffer of its channel count (the buffers then give the stride).
    void select(uint32_t sourceChannels, bool sourceInterleaved, bool sourceFloat, uint32_t sourceBits,
                uint32_t destinationChannels, bool destinationInterleaved, bool destinationFloat,
                uint32_t destinationBits);

    // Reads frames samples from sourceOffset and writes as many from
    // destinationOffset. Audio thread: no allocation, no lock.
    void operator()(const ChannelBuffer& source, uint32_t sourceOffset, const ChannelBuffer& destination,
                    uint32_t destinationOffset, uint32_t frames) const
    {
        m_function(source, sourceOffset, destination, destinationOffset, frames);
    }

    Function function() const { return m_function; }
    bool isEmpty() const;

private:
    Function m_function = emptyConversion();
    static Function emptyConversion();
};

} // namespace Hcy::QSA
