#pragma once
// A reader that delivers a track as a sequence of fixed-size blocks of two
// float channels and can jump to any block; the position unit of the whole
// stream chain is the block.
//
// Rules every reader keeps: samples are finite floats within +-4.0
// (Hcy::MEDIA::kSampleBound, libs/media/SampleBound.h); full scale is 1.0,
// but a lossy codec's decoded wave rings past it beside every loud edge
// (inter-sample overs: a loud MP3 reaches 1.35, an AAC 2.4 and more) and a
// float file may hold a +6 dBFS master, so readers deliver those as they
// are, hold only damage beyond the bound, and silence a non-finite sample.
// Full scale is the master's business: its headroom gain ("Mixer.Headroom",
// -6 dB by default) and look-ahead limiter bring every such sample to the
// outputs within [-1, 1] without a clip (MixerDeck::installEffects). A mono
// source delivers the same samples in both buffers; readBlock writes at
// most getBlockFrames() frames into each buffer (the caller provides that
// much) and advances the current block by one.
//
// Threads: a reader is used by one thread at a time (the loader and refresh
// threads, a loop-slot copy); it is shared through std::shared_ptr.

#include <cstdint>

class AudioStream {
public:
    virtual ~AudioStream() = default;

    // Name of the format for display; null when the reader has none.
    virtual const char16_t* getFormatName() const { return nullptr; }
    virtual uint32_t getSampleRate() const = 0;
    // Bits per second; -1 when unknown.
    virtual int32_t getBitrate() const { return -1; }
    // Block count x block frames.
    virtual uint32_t getTotalFrames() const;
    virtual bool isUsable() const { return true; }
    virtual float getAuxiliaryValue() const { return -1.0f; }
    // True when the last open failed because the file's audio is encrypted.
    virtual bool isEncrypted() const { return false; }
    virtual bool open(const char16_t* path) = 0;
    virtual void close() = 0;
    virtual uint32_t getBlockFrames() const = 0;
    virtual uint32_t getBlockCount() const = 0;
    virtual void seekToBlock(uint32_t block) = 0;
    // Index of the block the next readBlock delivers.
    virtual uint32_t getCurrentBlock() const = 0;
    // Block frames x 1000 / sample rate; 0 for a stream without a rate.
    virtual float getBlockDurationMs() const;
    // Frames delivered; 0 at the end or on failure.
    virtual uint32_t readBlock(float* left, float* right) = 0;
};
