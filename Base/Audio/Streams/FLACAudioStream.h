#pragma once
// FLAC files, decoded by libFLAC's stream decoder over the program's own
// file storage.
//
// Blocks are STREAMINFO's minimum block size long. The decoded frames are
// cut into blocks of that length: a frame longer than the minimum (a file of
// variable block sizes) carries its rest into the next readBlock, and the
// frame arrays are sized to the maximum block size. A minimum block size of
// 0 is refused. Block count = (total + block - 1) / block; the block that
// holds the end of the file is full length, zero after the last frame.
// Samples scale by 1 / 2^(bits - 1); a mono file delivers its samples on
// both channels, a file of more channels its first two. The format name is
// the name part of the file's name; the bitrate bits x rate x channels (-1
// when closed).
//
// A readBlock that finds the stream's lock taken, or a frame libFLAC cannot
// decode at all, delivers 0 frames; the end of the file too. When the frames
// end before STREAMINFO's total (a file cut short, or a total that claims
// more than is there), the block holding their end delivers only the frames
// up to it. The decoder's
// frame callback runs inside readBlock and seekToBlock on the same thread and
// try-enters the same lock, which is recursive for its owner.
//
// Threads: one thread at a time (the loader's); never the audio thread.

#include "Base/Audio/Streams/AudioStream.h"

#include <cstdint>
#include <memory>

namespace Hcy::GP {
class CriticalSection;
}

class FLACAudioStream : public AudioStream {
public:
    FLACAudioStream();
    ~FLACAudioStream() override;

    // The name part of the open file's name; empty when closed.
    const char16_t* getFormatName() const override;
    uint32_t getSampleRate() const override;
    int32_t getBitrate() const override;
    uint32_t getTotalFrames() const override;
    bool open(const char16_t* path) override;
    void close() override;
    uint32_t getBlockFrames() const override;
    uint32_t getBlockCount() const override;
    // No seek when n is the current block; a seek libFLAC cannot carry out
    // leaves the current block as it was.
    void seekToBlock(uint32_t block) override;
    uint32_t getCurrentBlock() const override;
    uint32_t readBlock(float* left, float* right) override;

    uint32_t channels() const;
    uint32_t bitsPerSample() const;

    // The decoding state record (file, STREAMINFO, frame arrays, lock,
    // decoder), made with the stream.
    struct State;

protected:
    // The lock that serialises decoding, reading and the decoder's
    // callbacks (a test holds it from another thread).
    Hcy::GP::CriticalSection& decodeLock();

private:
    std::unique_ptr<State> m_state;
};
