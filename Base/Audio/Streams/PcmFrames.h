#pragma once
// Conversion of interleaved PCM frames (one or two channels) read from a
// file into the two float buffers of a stream block; shared by the WAV and
// AIFF readers. A mono sample goes to both buffers.

#include <cstdint>

// `sample` turns the Bytes bytes of one sample into a float.
template <uint32_t Bytes, class Sample>
inline void convertPcmFrames(const unsigned char* in, uint32_t frames, bool stereo, float* left, float* right,
                             Sample sample)
{
    if (stereo) {
        for (uint32_t i = 0; i < frames; ++i, in += 2 * Bytes) {
            left[i] = sample(in);
            right[i] = sample(in + Bytes);
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i, in += Bytes) left[i] = right[i] = sample(in);
    }
}
