#pragma once
// The 32-bit header of an MPEG audio Layer III frame (ISO/IEC 11172-3 and
// 13818-3, with the MPEG-2.5 extension), read big-endian from the file:
//
//   bits 31-21 sync (all ones)      bits 20-19 version (3 MPEG-1, 2 MPEG-2,
//   bits 18-17 layer (1 Layer III)             0 MPEG-2.5, 1 reserved)
//   bits 15-12 bitrate index        bits 11-10 sample rate index
//   bit  9     padding              bits 7-6   mode (3 = single channel)
//
// Only what a Layer III decoder can play parses: free format (bitrate index
// 0), the bad index 15 and the reserved rate index 3 are refused.

#include <cstdint>

namespace Hcy::MEDIA {

struct MP3FrameHeader {
    uint32_t samplesPerFrame = 0; // 1152 for MPEG-1, 576 for MPEG-2 and 2.5
    uint32_t sampleRate = 0;      // Hz
    uint32_t bitrate = 0;         // bits per second
    uint32_t channels = 0;        // 1 for mode 3, else 2
    uint32_t length = 0;          // bytes of the whole frame, header included
    uint32_t payload() const { return length - 4; }
    bool mono() const { return channels == 1; }
};

// Bits two headers of one stream share: sync, version, layer and the sample
// rate index (as common decoders compare them). The channel mode is not
// among them: a stream may switch between stereo and mono frames, and every
// frame of it is played. Once a stream is locked, a candidate must match the
// locked pattern in these.
constexpr uint32_t kMP3LockMask = 0xFFFE0C00u;
constexpr uint32_t kMP3SyncMask = 0xFFE00000u;
// A frame's payload is read into a buffer of this size; a header asking for
// more is no frame.
constexpr uint32_t kMP3MaxPayload = 8192;

// Fills `frame` from a header and answers whether it is a playable Layer III
// frame whose payload fits `maxPayload` bytes. The sync bits are not checked
// here: the frame search does that against its own pattern.
bool parseMP3FrameHeader(uint32_t header, MP3FrameHeader& frame, uint32_t maxPayload = kMP3MaxPayload);

// Whether a header is single-channel (mode bits 3).
constexpr bool isMonoMP3Header(uint32_t header)
{
    return ((header >> 6) & 3) == 3;
}

} // namespace Hcy::MEDIA
