#pragma once
// AIFF and uncompressed AIFF-C files for the decks: 8, 16 or 24 bits, mono or
// stereo, big-endian samples ("NONE") or little-endian ones ("sowt"); other
// AIFF-C compressions are refused. Blocks of 1024 frames; a mono file
// delivers its samples on both channels.
//
// The header's numbers are checked before use: a sample rate that is not a
// finite value from 1 Hz to below 2^32 Hz (the 80-bit value, read by
// extendedToDouble, is truncated to whole Hz) and sample data of 4 GiB or
// more are refused, chunks are looked for only inside the FORM chunk and
// the file. Sample data the file cuts short
// delivers what is there; the rest of a block is 0.0.
//
// Threads: one thread at a time (the loader threads); never the audio
// thread (file I/O).

#include "Base/Audio/Streams/AudioStream.h"
#include "libs/gp/FileStorage.h"

#include <cstdint>

class AIFFAudioStream : public AudioStream {
public:
    static constexpr uint32_t kBlockFrames = 1024;

    AIFFAudioStream();
    ~AIFFAudioStream() override;

    const char16_t* getFormatName() const override { return u"AIFF"; }
    // 0 when nothing is open.
    uint32_t getSampleRate() const override { return m_sampleRate; }
    // Bits x channels x rate; -1 when nothing is open.
    int32_t getBitrate() const override;
    uint32_t getTotalFrames() const override { return m_frames; }
    bool open(const char16_t* path) override;
    // Closes the file; rate, channels and frames become 0.
    void close() override;
    uint32_t getBlockFrames() const override { return kBlockFrames; }
    uint32_t getBlockCount() const override;
    void seekToBlock(uint32_t block) override;
    uint32_t getCurrentBlock() const override;
    uint32_t readBlock(float* left, float* right) override;

    uint32_t channels() const { return m_channels; }
    uint32_t bitsPerSample() const { return m_bits; }
    bool isLittleEndian() const { return m_byteOrder == 1; }

private:
    struct ChunkPlace {
        int64_t payload = 0;
        uint32_t size = 0;
    };
    bool findChunk(int64_t from, int64_t end, uint32_t id, ChunkPlace& place);
    bool openFile(const char16_t* path);

    bool m_open = false;
    bool m_seekPending = false;
    int64_t m_dataStart = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_bits = 0;
    uint32_t m_channels = 0;
    uint32_t m_frames = 0;
    Hcy::GP::FileStorage m_file;
    uint64_t m_position = 0;
    int32_t m_byteOrder = 2; // 2 big-endian, 1 little-endian ("sowt")
    unsigned char m_bytes[kBlockFrames * 2 * 3];
};
