#pragma once
// Base of the media library's decoders: they parse their stream's header
// (open) and decode into the audio bridge's blocks.
//
// decode fills the block's frames in use from the start of its buffers
// (a view of a larger block starts where the frames already delivered end),
// channel by channel for the first min(block, stream) channels, and marks
// the peak of each channel it fills as no longer known. It may deliver fewer
// frames than the block holds; 0 means the end of the stream or a failure.
// The frames of one decode all have the same channel count, which
// decodedChannels() tells afterwards: a chained Ogg file may go from a stereo
// link to a mono one (an opened MP3 stream converts its frames to its own
// count, one read without an open may change), and a reader that copies a
// mono channel to the other side does so per decode.
// Samples are finite and within kSampleBound (SampleBound.h).

#include "libs/media/AudioStream.h"

#include <cstdint>

namespace Hcy::AB {
class AudioBlock;
}

namespace Hcy::MEDIA {

class AudioDecoderStream : public virtual AudioStream {
public:
    // Parses the header of the attached storage and fills the format
    // record; false when the stream is not one this decoder reads.
    virtual bool open() = 0;
    // True for a decoder fed by a stream without an end (a live source).
    // Every decoder of this library reads a stored stream: false.
    virtual bool isLive() const { return false; }
    // Frames delivered into the block.
    virtual uint32_t decode(Hcy::AB::AudioBlock& block) = 0;
    // The channels of the frames the last decode delivered (the stream's,
    // not the block's); the format's channels before the first decode.
    uint32_t decodedChannels() const { return m_decodedChannels ? m_decodedChannels : m_format.channels; }

protected:
    uint32_t m_decodedChannels = 0;
};

} // namespace Hcy::MEDIA
