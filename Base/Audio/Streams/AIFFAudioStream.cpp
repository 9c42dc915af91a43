/*
 * Finds the sample data of a big-endian chunked file and delivers it as blocks of two float
 * channels. Opening walks the chunk headers, checks each number it will use and stores the sample
 * layout last, leaving the file at the first frame. Seeking only records a frame position and
 * raises m_seekPending; the next block read does the file seek, and otherwise trusts that the file
 * already stands at m_position. A read that comes up short raises the same flag, so that trust is
 * renewed before the next block.
 */
#include "Base/Audio/Streams/AIFFAudioStream.h"

#include "Base/Audio/Streams/AIFFNumbers.h"

#include "libs/gp/BinaryStream.h"
#include "Base/Audio/Streams/PcmFrames.h"
#include "libs/gp/FileName.h"
#include "libs/media/PcmBytes.h"
#include "libs/media/ChunkList.h"
#include "libs/media/RiffChunk.h"

#include <algorithm>

namespace {

// In 64 bits: the largest size, 0xFFFFFFFF, would wrap to 0 in 32.
int64_t roundUpToEven(uint32_t size)
{
    return int64_t(size) + (size & 1);
}

} // namespace

AIFFAudioStream::AIFFAudioStream() = default;

AIFFAudioStream::~AIFFAudioStream()
{
    close();
}

// 16 bits x 2 channels x 44100 Hz gives 1411200. The product is taken in 64 bits and held at
// 0x7FFFFFFF, because openFile accepts rates up to 32 bits and 24-bit stereo passes that limit
// above about 44.7 MHz.
int32_t AIFFAudioStream::getBitrate() const
{
    if (!m_open) return -1;
    const uint64_t rate = uint64_t(m_bits) * m_channels * m_sampleRate;
    return rate > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(rate);
}

// Rounded up, so a short last block counts: 1025 frames make 2 blocks. The sum is done in 64 bits
// since m_frames can be close to 2^32.
uint32_t AIFFAudioStream::getBlockCount() const
{
    return uint32_t((uint64_t(m_frames) + kBlockFrames - 1) / kBlockFrames);
}

// No range check: a block past the end is kept as it is, and readBlock then delivers 0 frames and
// silence.
void AIFFAudioStream::seekToBlock(uint32_t block)
{
    m_position = uint64_t(block) * kBlockFrames;
    m_seekPending = true;
}

// Rounded up because the position after a short last block is not a multiple of kBlockFrames. With
// 1500 frames, two reads leave it at 1500, which must give 2 (the block count) and not 1, the
// block just delivered.
uint32_t AIFFAudioStream::getCurrentBlock() const
{
    return uint32_t((m_position + kBlockFrames - 1) / kBlockFrames);
}

// m_bits, m_byteOrder and m_dataStart keep their last values; getBitrate and readBlock test m_open
// before they use them.
void AIFFAudioStream::close()
{
    m_file.close();
    m_open = false;
    m_seekPending = false;
    m_sampleRate = 0;
    m_channels = 0;
    m_frames = 0;
    m_position = 0;
}

// Gives the first chunk with this id whose 8-byte header fits before end. The payload itself may
// run past end, so the caller has to limit what it reads; place is untouched on failure.
bool AIFFAudioStream::findChunk(int64_t from, int64_t end, uint32_t id, ChunkPlace& place)
{
    Hcy::GP::Stream stream(&m_file);
    stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);
    // Millions of empty chunks would take minutes to walk.
    for (int64_t at = from, walked = 0; at + 8 <= end && walked < Hcy::MEDIA::ChunkList::kMaxChunks; ++walked) {
        m_file.seek64(at, Hcy::GP::SeekFromStart);
        const uint32_t found = Hcy::MEDIA::readChunkId(stream);
        const uint32_t size = uint32_t(stream.readInt32());
        if (m_file.hasFailed()) return false;
        if (found == id) {
            place.payload = at + 8;
            place.size = size;
            return true;
        }
        // The pad byte after an odd payload is not counted in its size: a 5-byte chunk takes 8 + 6
        // = 14 bytes.
        at += 8 + roundUpToEven(size);
    }
    return false;
}

bool AIFFAudioStream::open(const char16_t* path)
{
    // openFile relies on the cleared m_seekPending, and its early returns may leave the file open,
    // which the second close() ends.
    close();
    if (openFile(path)) return true;
    close();
    return false;
}

bool AIFFAudioStream::openFile(const char16_t* path)
{
    if (!path || !m_file.open(Hcy::GP::FileName(Hcy::GP::String(path)), Hcy::GP::StorageModeRead)) return false;
    const int64_t fileSize = m_file.getSize();
    Hcy::GP::Stream stream(&m_file);
    stream.setByteOrder(Hcy::GP::ByteOrderBigEndian);

    // The FORM chunk of an AIFF or AIFF-C file; other top-level chunks are
    // skipped.
    int64_t formBody = 0, formEnd = 0;
    uint32_t formType = 0;
    // Each step needs 12 bytes: id, size and form type. The position grows by at least 8 each
    // time, so the walk ends at the file size at the latest.
    for (int64_t at = 0;;) {
        if (at + 12 > fileSize) return false;
        m_file.seek64(at, Hcy::GP::SeekFromStart);
        const uint32_t id = Hcy::MEDIA::readChunkId(stream);
        const uint32_t size = uint32_t(stream.readInt32());
        formType = Hcy::MEDIA::readChunkId(stream);
        if (m_file.hasFailed() || (size & 0x80000000u)) return false;
        if (id == Hcy::MEDIA::chunkId("FORM") && (formType == Hcy::MEDIA::chunkId("AIFF") || formType == Hcy::MEDIA::chunkId("AIFC"))) {
            formBody = at + 12;
            // The size counts from byte 8, the form type included. A size larger than the file is
            // cut to the file's end.
            formEnd = std::min<int64_t>(at + 8 + int64_t(size), fileSize);
            break;
        }
        at += 8 + roundUpToEven(size);
    }
    const bool compressedForm = formType == Hcy::MEDIA::chunkId("AIFC");

    ChunkPlace comm;
    if (!findChunk(formBody, formEnd, Hcy::MEDIA::chunkId("COMM"), comm)) return false;
    // AIFF-C adds the compression type to the 18 bytes of AIFF.
    if (comm.size < (compressedForm ? 22u : 18u)) return false;
    m_file.seek64(comm.payload, Hcy::GP::SeekFromStart);
    uint8_t common[kCommonChunkRecordBytes];
    if (stream.read(common, kCommonChunkRecordBytes) != kCommonChunkRecordBytes) return false;
    swapCommonChunkFields(common);
    const uint32_t channels = uint16_t(Hcy::MEDIA::littleInt16(common));
    const uint32_t frames = uint32_t(Hcy::MEDIA::littleInt32(common + 2));
    const uint32_t bits = uint16_t(Hcy::MEDIA::littleInt16(common + 6));
    // Truncated toward zero. Only a finite rate from 1 Hz up to 32 bits is
    // converted: casting an infinity, a NaN or 2^32 and more to an integer is
    // undefined, and a rate of 0 would divide by zero wherever time is
    // counted.
    const double exactRate = extendedToDouble(common + 8);
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!(exactRate >= 1.0 && exactRate < 4294967296.0)) return false;
    const uint32_t rate = uint32_t(exactRate);
    m_byteOrder = 2;
    if (compressedForm) {
        // The compression type directly follows the 18 bytes just read, so no other read or seek
        // may come between.
        const uint32_t compression = Hcy::MEDIA::readChunkId(stream);
        if (compression == Hcy::MEDIA::chunkId("sowt")) m_byteOrder = 1;
        else if (compression != Hcy::MEDIA::chunkId("NONE")) return false;
    }
    if (m_file.hasFailed()) return false;
    if (channels != 1 && channels != 2) return false;
    if (bits != 8 && bits != 16 && bits != 24) return false;

    ChunkPlace ssnd;
    // Searched from the start of the form again, so the two chunks may come in either order. The
    // minimum of 8 keeps size - 8 below from wrapping.
    if (!findChunk(formBody, formEnd, Hcy::MEDIA::chunkId("SSND"), ssnd) || ssnd.size < 8) return false;
    m_file.seek64(ssnd.payload, Hcy::GP::SeekFromStart);
    uint8_t header[kSoundDataHeaderBytes];
    if (stream.read(header, kSoundDataHeaderBytes) != kSoundDataHeaderBytes) return false;
    swapSoundDataHeader(header);
    // The block size (bytes 4-7) is not needed: no alignment is needed to read.
    const uint32_t offset = uint32_t(Hcy::MEDIA::littleInt32(header));
    if (m_file.hasFailed() || offset > ssnd.size - 8) return false;
    const uint32_t frameBytes = channels * (bits / 8);
    const uint64_t dataBytes = uint64_t(frameBytes) * frames;
    if (dataBytes == 0 || dataBytes > 0xFFFFFFFFull) return false;
    // Sample data the chunk or the file holds fewer of: what is there.
    const int64_t dataStart = ssnd.payload + 8 + int64_t(offset);
    const int64_t inChunk = int64_t(ssnd.size) - 8 - int64_t(offset);
    const int64_t inFile = std::max<int64_t>(0, fileSize - dataStart);
    // The smallest of what the header promises, the chunk holds and the file holds. Stereo 16-bit
    // with 1000 frames promises 4000 bytes; if 3002 are there, m_frames becomes 3002 / 4 = 750 and
    // the partial frame is dropped.
    const int64_t present = std::min<int64_t>({int64_t(dataBytes), inChunk, inFile});

    // The first readBlock reads from here without a seek, since close() left m_seekPending false.
    m_file.seek64(dataStart, Hcy::GP::SeekFromStart);
    if (m_file.hasFailed()) return false;
    m_dataStart = dataStart;
    m_sampleRate = rate;
    m_bits = bits;
    m_channels = channels;
    m_frames = uint32_t(present / frameBytes);
    m_position = 0;
    m_open = true;
    return true;
}

// Both buffers must hold kBlockFrames samples even for a short block, because the rest is filled
// with silence. When nothing is open or a buffer is null they are left untouched.
uint32_t AIFFAudioStream::readBlock(float* left, float* right)
{
    if (!m_open || !left || !right) return 0;
    const uint32_t frameBytes = m_channels * (m_bits / 8);
    if (m_seekPending) {
        m_file.seek64(m_dataStart + int64_t(m_position * frameBytes), Hcy::GP::SeekFromStart);
        m_seekPending = false;
    }
    uint32_t n = 0;
    if (m_position + kBlockFrames < m_frames) n = kBlockFrames;
    else if (m_position < m_frames) n = uint32_t(m_frames - m_position);
    uint32_t frames = 0;
    if (n > 0) {
        frames = m_file.read(m_bytes, n * frameBytes) / frameBytes;
        // The file now stands somewhere short of where m_position will be, so the next block has
        // to seek.
        if (frames < n) m_seekPending = true;
        const bool stereo = m_channels == 2;
        const bool big = m_byteOrder != 1;
        const unsigned char* in = m_bytes;
        switch (m_bits) {
        case 8:
            // Single bytes are signed here and have no byte order: 0x80 gives -1.0, 0x7F gives
            // 127/128.
            convertPcmFrames<1>(in, frames, stereo, left, right, [](const unsigned char* p) { return float(int8_t(*p)) * (1.0f / 128.0f); });
            break;
        case 16:
            if (big)
                convertPcmFrames<2>(in, frames, stereo, left, right, [](const unsigned char* p) {
                    return float(Hcy::MEDIA::bigInt16(p)) * (1.0f / 32768.0f);
                });
            else
                convertPcmFrames<2>(in, frames, stereo, left, right, [](const unsigned char* p) {
                    return float(Hcy::MEDIA::littleInt16(p)) * (1.0f / 32768.0f);
                });
            break;
        case 24:
            // The three bytes in the top of a 32-bit integer: / 2^31 is / 2^23
            // of the 24-bit value.
            if (big)
                convertPcmFrames<3>(in, frames, stereo, left, right, [](const unsigned char* p) {
                    return float(Hcy::MEDIA::bigInt24High(p))
                           * (1.0f / 2147483648.0f);
                });
            else
                convertPcmFrames<3>(in, frames, stereo, left, right, [](const unsigned char* p) {
                    return float(Hcy::MEDIA::littleInt24High(p))
                           * (1.0f / 2147483648.0f);
                });
            break;
        default: break;
        }
    }
    std::fill(left + frames, left + kBlockFrames, 0.0f);
    std::fill(right + frames, right + kBlockFrames, 0.0f);
    // Moves by the frames asked for, not those read, so a short read still ends on the block
    // boundary and getCurrentBlock stays in step.
    m_position += n;
    return frames;
}
