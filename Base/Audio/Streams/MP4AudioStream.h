#pragma once
// MP4/M4A files (AAC, or any audio codec libavcodec decodes) through
// libavformat and libavcodec, in the place QuickTime had.
//
// Blocks of 2048 frames, full up to the end of the decoded sound, short
// there and empty after it (LibavAudioStream.h), so a file cut short ends
// where its sound does. Block count = the track's duration / 2048, rounded
// down; total frames = blocks x 2048. One or two channels; a file with more
// is refused. The format name is "Unknown" and the bitrate unknown (-1). A
// file whose audio sample entry is "drms" (bought with DRM) fails to open
// and isEncrypted answers true until the next open. A seek decodes from two
// packets before the target (AAC's packets overlap), and one to the start
// of the file with a decoder as fresh as at open, so block n after
// seekToBlock(n) equals block n of a straight read, bit for bit; only bands
// the encoder left to the decoder's noise substitution (its own random
// noise, which no seek can repeat) differ.
//
// Opens fail while the AAC decoder is not available (MediaDecoders.h); opens
// of all MP4 readers are serialised by its lock.
//
// Threads: one thread at a time (the loader's); never the audio thread.

#include "Base/Audio/Streams/LibavAudioStream.h"

#include <cstdint>

class MP4AudioStream : public LibavAudioStream {
public:
    static constexpr uint32_t kBlockFrames = 2048;
    // Until an open succeeds.
    static constexpr uint32_t kClosedBlockFrames = 1024;

    MP4AudioStream();
    ~MP4AudioStream() override;

    const char16_t* getFormatName() const override { return u"Unknown"; }
    bool isEncrypted() const override { return m_encrypted; }
    bool open(const char16_t* path) override;

private:
    bool m_encrypted = false;
};
