#pragma once
// The media library's WAV decoder: RIFF/WAVE files of PCM integer (8, 16,
// 20, 24, 32 bits) or IEEE float (32 bits) samples, any channel count, read
// straight from the attached storage into float blocks.
//
//     WaveDecoderStream decoder;
//     decoder.attachStorage(&file, true, false);   // the caller's storage
//     if (decoder.open()) decoder.decode(block);   // then seek, decode, ...
//
// Only the first min(block, file) channels are delivered: a 6-channel file
// fills a stereo block with its first two. The sample scaling is the
// library's own (8-bit 128 gives 1/127, not 0; 16-bit x 32769 / 2^30;
// 24- and 32-bit x 1 / 2147483640).
//
// Threads: one thread at a time (the loader or refresh thread of its
// wrapper); decode allocates only when a read needs a larger buffer than
// before, so never on the audio thread.

#include "libs/media/AudioDecoderStream.h"
#include "libs/media/ChunkList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::MEDIA {

class WaveDecoderStream : public AudioDecoderStream {
public:
    WaveDecoderStream();
    ~WaveDecoderStream() override;

    // Wraps the storage in a little-endian stream.
    bool attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns) override;
    void detachStorage() override;
    // The next decode starts at this frame; true.
    bool seek(uint32_t frame) override;

    // Needs an attached storage. "RIFF" and "WAVE", then the chunks: "fmt "
    // and "data" are required; format tag 1 (integer, 8/16/20/24/32 bits)
    // or 3 (float, 32 bits), or the extensible tag 0xFFFE with one of those
    // as its sub-format, channels and rate not 0, a block align of 0 or
    // channels x whole bytes per sample. Every size is checked before it is
    // divided by. Frames: the data chunk's bytes as far as the file holds
    // them, over the bytes per frame. A chunk list past ChunkList's bounds
    // is refused with a warning in the log saying which.
    bool open() override;
    uint32_t decode(Hcy::AB::AudioBlock& block) override;
    // Decodes at the frame `position` without moving the stream's own
    // position. The filled channels are zero after the frames delivered.
    uint32_t read(Hcy::AB::AudioBlock& block, uint32_t position);

    uint32_t position() const { return m_position; }
    uint32_t bytesPerFrame() const { return m_bytesPerFrame; }
    // Why the chunk list of the last open could not be read.
    ChunkList::Error chunkError() const { return m_chunks.error(); }

private:
    enum class Converter { None, Unsigned8, Signed16, Packed24, Signed32, Float32 };

    std::unique_ptr<Hcy::GP::Stream> m_stream;
    ChunkList m_chunks;
    StreamedChunk* m_data = nullptr;
    WaveFormatChunk* m_formatChunk = nullptr;
    std::vector<unsigned char> m_buffer; // grown as needed
    Converter m_converter = Converter::None;
    uint32_t m_bytesPerFrame = 0;
    uint32_t m_position = 0;
};

} // namespace Hcy::MEDIA
