#pragma once
// RIFF/WAVE files: the writer of every WAV file the program makes
// (recordings, saved samples) and a block reader of PCM and float WAV files.
//
// Written: a 44-byte header (PCM integer, stereo, 16, 24 or 32 bits), then
// interleaved little-endian frames; close patches the RIFF and data sizes.
// A file that is never closed keeps the sizes of the last updateHeader (36
// and 0 without one): a long recording updates them as it goes, so that a
// writer killed mid-file leaves a file that reads up to that point, and
// repairHeaderSizes gives such a file the sizes of everything it holds.
// Sizes are 32-bit: a block that would take the sample data past
// 0xFFFFFFFF - 36 bytes is refused whole (the recorder starts a new file
// long before).
//
//     WAVAudioStream out;
//     out.beginWrite(name, 44100, 16);
//     out.writeBlock(pair);                // as often as needed
//     out.updateHeader();                  // now and then: sizes so far
//     out.close();                         // patches the header
//
// Read: format tag 1 (8, 16, 20, 24, 32 bits) or 3 (32-bit float), or the
// extensible tag 0xFFFE with one of those as its sub-format, mono or stereo,
// in blocks of 1024 frames; float samples are kept within the decoders'
// bound (SampleBound.h: NaN and infinities become 0); a mono file delivers its samples on both
// channels. Chunks before "data" (LIST and others) are skipped, with the pad
// byte after an odd one. A data chunk that the file cuts short delivers what
// is there; everything after the last frame of a block is 0.0.
//
// Threads: one thread at a time (the recorder thread, the loader threads);
// never the audio thread (file I/O).

#include "Base/Audio/Streams/AudioStream.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <memory>

class AudioWavePair;

namespace Hcy::GP {
class FileName;
}

class WAVAudioStream : public AudioStream {
public:
    static constexpr uint32_t kBlockFrames = 1024;
    static constexpr uint32_t kHeaderBytes = 44;
    // The RIFF size (data + 36) must fit its 32 bits.
    static constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - 36;

    WAVAudioStream();
    ~WAVAudioStream() override;

    // The name part of the open file's name; empty when nothing is open.
    const char16_t* getFormatName() const override { return m_name.c_str(); }
    uint32_t getSampleRate() const override { return m_sampleRate; }
    // Bits x rate, doubled for stereo; -1 when nothing is open.
    int32_t getBitrate() const override;
    uint32_t getTotalFrames() const override;
    bool open(const char16_t* path) override;
    // Writing: patches the header and closes the file (see finishWrite).
    // Reading: closes the file, frees the read buffer, forgets name,
    // position and frames.
    void close() override;
    uint32_t getBlockFrames() const override { return kBlockFrames; }
    uint32_t getBlockCount() const override;
    void seekToBlock(uint32_t block) override;
    uint32_t getCurrentBlock() const override;
    uint32_t readBlock(float* left, float* right) override;

    // Closes what is open, creates (or truncates) the file and writes the
    // header. False for bits other than 16, 24, 32 or a file that cannot be
    // created or written.
    bool beginWrite(const Hcy::GP::FileName& name, uint32_t sampleRate, uint32_t bitsPerSample);
    // All frames of the pair as interleaved PCM of the file's depth, each
    // sample clipped to [-1, 1] and scaled by 2^(bits-1) - 1. Returns the
    // bytes written: 0 for an empty pair, when nothing is open for writing,
    // or when the block would take the sample bytes past kMaxDataBytes
    // (then nothing is written).
    uint32_t writeBlock(const AudioWavePair& pair);
    // Patches the header and closes the file; false when the header or the
    // buffered bytes could not be written. After a failed write (a full
    // disk) the sizes are those of the whole frames the file holds. A stream
    // not writing: close, true.
    bool finishWrite();
    // Writing: the frames still buffered go to the file first, then the
    // header takes the sizes of every frame written so far and goes to the
    // file too; writing carries on at the end. The sizes never count bytes
    // the file does not hold yet. False when a write failed (nothing open
    // for writing: false).
    bool updateHeader();

    // What repairHeaderSizes found.
    enum class HeaderRepair {
        Sound,        // the header's sizes cover the file's whole frames
        Repaired,     // the sizes were short of the file and now cover it
        NotOurLayout, // not a PCM file in this writer's layout, or one another
                      // program tagged after its data: left alone
        Failed,       // could not be read or written
    };
    // A file in this writer's layout (the 44-byte header, PCM, "data" at 36,
    // the RIFF size equal to the data size + 36, or ahead of it by whole
    // frames the file holds, as a kill between the writer's two size
    // patches leaves it) whose data runs past its
    // stated size, as a writer killed before its close leaves it: the sizes
    // are set from the file's length, in whole frames and within the 32-bit
    // limit. A file with another chunk after its data states a RIFF size
    // past the data's and is not touched; nor is one whose bytes past the
    // stated data end in an ID3v1 or APE tag or begin with an appended
    // chunk (a tagger that left the RIFF size alone). `frames` receives the frames the
    // header states afterwards and `sampleRate`, when given, the file's rate
    // (both 0 when not ours or failed).
    static HeaderRepair repairHeaderSizes(const Hcy::GP::FileName& name, uint32_t& frames,
                                          uint32_t* sampleRate = nullptr);

    bool isOpen() const { return m_open; }
    bool isWriting() const { return m_writing; }
    bool isStereo() const { return m_stereo; }
    bool isFloat() const { return m_float; }
    uint32_t bitsPerSample() const { return m_bitsPerSample; }
    uint32_t blockAlign() const { return m_blockAlign; }
    // Writing: sample bytes written so far.
    uint32_t dataBytes() const { return m_writing ? m_writtenBytes : 0; }

protected:
    // The most sample bytes writeBlock lets a file have (kMaxDataBytes; a
    // test lowers it to reach the edge without writing 4 GiB).
    uint32_t m_dataLimit = kMaxDataBytes;

private:
    bool readFormat(uint32_t size);
    void convert(uint32_t frames, float* left, float* right) const;

    Hcy::GP::FileStream m_file;
    std::unique_ptr<unsigned char[]> m_buffer; // 1024 frames of file bytes
    uint64_t m_position = 0;                   // next frame to read
    uint32_t m_totalFrames = 0;
    uint32_t m_sampleRate = 44100;
    uint32_t m_bitsPerSample = 16;
    uint32_t m_blockAlign = 0;
    Hcy::GP::String m_name;
    uint64_t m_dataStart = 0;    // reading: file offset of the first frame
    uint32_t m_writtenBytes = 0; // writing: sample bytes written so far
    bool m_stereo = false;
    bool m_open = false;
    bool m_seekPending = false;
    bool m_writing = false;
    bool m_float = false;
};
