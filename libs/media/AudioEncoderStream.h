#pragma once
// Base of the media library's encoders: they take audio blocks and write
// the encoded stream into the storage they are attached to. The owner sets
// the format (rate, channels, bits, bitrate) before the first block.
//
// Threads: one thread encodes (the recorder thread for the broadcast); the
// property list, which another thread may change between blocks, has a
// lock of its own.

#include "libs/media/AudioStream.h"

#include <cstdint>

namespace Hcy::AB {
class ConstAudioBlock;
}

namespace Hcy::MEDIA {

class AudioEncoderStream : public virtual AudioStream {
public:
    // Whether the format set can be encoded at all; true by default.
    virtual bool open() { return true; }
    // Frames of the block taken: all of them, or 0 when nothing could be
    // encoded (the storage did not take what was encoded before, or the
    // format cannot be encoded).
    virtual uint32_t encode(const Hcy::AB::ConstAudioBlock& block) = 0;
};

} // namespace Hcy::MEDIA
