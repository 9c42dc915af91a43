#pragma once
// Turns a decoder stream of the media library (Hcy::MEDIA::WaveDecoderStream,
// and the MP3 and Ogg Vorbis decoders) into an AudioStream of fixed blocks:
// it opens the file, attaches it to the decoder, and fills each block by
// pulling from the decoder until the block is full or the decoder runs dry.
//
// While not open: rate 44100, bitrate -1, 0 frames, 1 block, and readBlock
// delivers nothing.
//
// Threads: one thread at a time (the loader's load and refresh threads
// under its locks); never the audio thread (file reads).

#include "Base/Audio/Streams/AudioBlockViews.h"
#include "Base/Audio/Streams/AudioStream.h"
#include "libs/ab/AudioBlock.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/FileName.h"

#include <cstdint>
#include <cstring>

template <class Decoder, uint32_t BlockFrames>
class WrapperAudioStream : public AudioStream {
public:
    // The block is bound once to the wrapper's own two-entry table; each
    // read puts the caller's buffers into the table (binding again would
    // reset the block's records of all its possible channels every time).
    WrapperAudioStream() { m_block.bindBuffers(2, BlockFrames, m_table, false); }
    ~WrapperAudioStream() override { close(); }

    uint32_t getSampleRate() const override { return m_open ? m_decoder.format().sampleRate : 44100; }
    int32_t getBitrate() const override { return m_open ? int32_t(m_decoder.format().bitrate) : -1; }
    uint32_t getTotalFrames() const override
    {
        return m_open && m_decoder.format().known ? m_decoder.format().totalFrames : 0;
    }
    uint32_t getBlockFrames() const override { return BlockFrames; }
    // Counted from the decoder's frames whether or not it knows its length.
    uint32_t getBlockCount() const override
    {
        return m_open ? uint32_t((uint64_t(m_decoder.format().totalFrames) + BlockFrames - 1) / BlockFrames) : 1;
    }
    // A seek to the block already current costs nothing; block 0 is always
    // sought (a rewind after the header was read).
    void seekToBlock(uint32_t block) override
    {
        if (!m_open || (block != 0 && block == m_currentBlock)) return;
        const uint64_t frame = uint64_t(block) * BlockFrames;
        m_decoder.seek(frame > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(frame));
        m_currentBlock = block;
    }
    uint32_t getCurrentBlock() const override { return m_currentBlock; }

    bool open(const char16_t* path) override
    {
        close();
        if (!path || !m_file.open(Hcy::GP::FileName(Hcy::GP::String(path)), Hcy::GP::StorageModeRead)) {
            m_file.close();
            return false;
        }
        if (!m_decoder.attachStorage(&m_file.file(), true, false)) {
            m_file.close();
            return false;
        }
        m_open = true;
        if (!m_decoder.open()) {
            close();
            return false;
        }
        m_currentBlock = 0;
        return true;
    }

    void close() override
    {
        if (!m_open) return;
        m_open = false;
        m_decoder.detachStorage();
        m_file.close();
    }

    // Frames delivered; the rest of the block is whatever the decoder left
    // there (the wave decoder: zeros). Mono frames are copied to the right
    // buffer decode by decode (a chained Ogg file or an MP3 stream may
    // change its channel count on the way), and so is the rest of the block
    // after mono frames.
    uint32_t readBlock(float* left, float* right) override
    {
        if (!m_open) return 0;
        ++m_currentBlock;
        m_table[0] = left;
        m_table[1] = right;
        const uint32_t delivered = pull(
            [this](Hcy::AB::AudioBlock& view) {
                const uint32_t got = m_decoder.decode(view);
                float* l = view.channel(0);
                float* r = view.channel(1);
                if (got > 0 && m_decoder.decodedChannels() == 1 && l && r) std::memcpy(r, l, got * sizeof(float));
                return got;
            },
            m_block);
        if (delivered < BlockFrames && m_decoder.decodedChannels() == 1)
            std::memcpy(right + delivered, left + delivered, (BlockFrames - delivered) * sizeof(float));
        return delivered;
    }

    Decoder& decoder() { return m_decoder; }
    bool isOpen() const { return m_open; }

private:
    Decoder m_decoder;
    Hcy::GP::FileStream m_file;
    bool m_open = false;
    uint32_t m_currentBlock = 0;
    float* m_table[2] = {nullptr, nullptr};
    Hcy::AB::AudioBlock m_block{2};
};
