#include "Base/Audio/Streams/FLACAudioStream.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

struct FLACAudioStream::State {
    Hcy::GP::FileStream file;
    uint32_t totalFrames = 0; // STREAMINFO's total samples, low 32 bits
    bool formatKnown = false; // STREAMINFO seen and usable
    uint32_t channels = 0;
    uint32_t sampleRate = 44100;
    uint32_t bitsPerSample = 16;
    uint32_t blockFrames = 0; // STREAMINFO's minimum block size
    Hcy::GP::String name;
    uint32_t currentBlock = 0;
    // The most recently decoded frames, sized to the maximum block size (a
    // longer frame grows them); from pendingOffset on, pendingFrames of them
    // are not delivered yet.
    std::vector<float> left;
    std::vector<float> right;
    uint32_t pendingOffset = 0;
    uint32_t pendingFrames = 0;
    // The block that holds the end of the file, counted as currentBlock
    // counts after delivering it, its frames of sound and the zeros after.
    uint32_t lastBlock = 0;
    uint32_t lastBlockFrames = 0;
    uint32_t lastBlockZeros = 0;
    Hcy::GP::CriticalSection lock;
    FLAC__StreamDecoder* decoder = nullptr;
    bool open = false;
};

namespace {

using State = FLACAudioStream::State;

FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    auto& s = *static_cast<State*>(data);
    const uint32_t wanted = uint32_t(std::min<size_t>(*bytes, std::numeric_limits<uint32_t>::max()));
    *bytes = wanted ? s.file.file().read(buffer, wanted) : 0;
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus seekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
{
    auto& s = *static_cast<State*>(data);
    s.file.file().seek64(int64_t(std::min<FLAC__uint64>(offset, std::numeric_limits<int64_t>::max())),
                         Hcy::GP::SeekFromStart);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
{
    auto& s = *static_cast<State*>(data);
    const int64_t at = s.file.file().getPosition64();
    if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = FLAC__uint64(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus lengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
{
    auto& s = *static_cast<State*>(data);
    const int64_t size = s.file.file().getSize();
    if (size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    *length = FLAC__uint64(size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool eofCallback(const FLAC__StreamDecoder*, void* data)
{
    auto& s = *static_cast<State*>(data);
    Hcy::GP::FileStorage& storage = s.file.file();
    // A short read leaves the storage failed: that is its end too.
    return !storage.isGood() || storage.getPosition64() >= storage.getSize();
}

FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data)
{
    auto& s = *static_cast<State*>(data);
    // Another thread holds the stream: the frame is dropped, never waited for.
    if (!s.lock.tryEnter()) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const uint32_t frames = frame->header.blocksize;
    const uint32_t channels = frame->header.channels;
    const uint32_t bits = frame->header.bits_per_sample;
    if (channels == 0 || bits == 0 || bits > 32) {
        s.lock.leave();
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // One decode may hand over more than one frame (libFLAC puts silence
    // in the place of frames it lost before the one it found): they queue
    // behind the frames not delivered yet.
    if (s.pendingOffset > 0 && s.pendingFrames > 0) {
        std::memmove(s.left.data(), s.left.data() + s.pendingOffset, s.pendingFrames * sizeof(float));
        std::memmove(s.right.data(), s.right.data() + s.pendingOffset, s.pendingFrames * sizeof(float));
    }
    s.pendingOffset = 0;
    // STREAMINFO's maximum is a promise the frames may break.
    const size_t needed = size_t(s.pendingFrames) + frames;
    if (needed > s.left.size()) {
        s.left.resize(needed);
        s.right.resize(needed);
    }
    const float scale = 1.0f / float(uint64_t(1) << (bits - 1));
    const FLAC__int32* first = buffer[0];
    const FLAC__int32* second = buffer[channels > 1 ? 1 : 0];
    float* left = s.left.data() + s.pendingFrames;
    float* right = s.right.data() + s.pendingFrames;
    for (uint32_t i = 0; i < frames; ++i) left[i] = float(first[i]) * scale;
    if (channels > 1)
        for (uint32_t i = 0; i < frames; ++i) right[i] = float(second[i]) * scale;
    else
        std::memcpy(right, left, frames * sizeof(float));
    s.pendingFrames += frames;
    s.lock.leave();
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    auto& s = *static_cast<State*>(data);
    Hcy::GP::CriticalSectionGuard hold(s.lock);
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    // Blocks are the minimum block size long: 0 would make every block
    // count and position a division by zero.
    if (info.min_blocksize == 0 || info.channels == 0 || info.sample_rate == 0) {
        s.formatKnown = false;
        return;
    }
    s.blockFrames = info.min_blocksize;
    s.totalFrames = uint32_t(info.total_samples);
    s.channels = info.channels;
    s.bitsPerSample = info.bits_per_sample;
    s.sampleRate = info.sample_rate;
    const uint32_t arrayFrames = std::max(info.min_blocksize, info.max_blocksize);
    s.left.assign(arrayFrames, 0.0f);
    s.right.assign(arrayFrames, 0.0f);
    s.lastBlockFrames = s.totalFrames % s.blockFrames;
    s.lastBlockZeros = s.blockFrames - s.lastBlockFrames;
    s.lastBlock = s.totalFrames / s.blockFrames + 1;
    s.formatKnown = true;
}

void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // Lost sync and bad frames show as frames that never arrive.
}

} // namespace

FLACAudioStream::FLACAudioStream() : m_state(std::make_unique<State>()) {}

FLACAudioStream::~FLACAudioStream()
{
    close();
}

const char16_t* FLACAudioStream::getFormatName() const
{
    return m_state->name.c_str();
}

uint32_t FLACAudioStream::getSampleRate() const
{
    return m_state->sampleRate;
}

int32_t FLACAudioStream::getBitrate() const
{
    const State& s = *m_state;
    if (!s.open) return -1;
    const uint64_t rate = uint64_t(s.bitsPerSample) * s.sampleRate * s.channels;
    return rate > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max() : int32_t(rate);
}

uint32_t FLACAudioStream::getTotalFrames() const
{
    return m_state->totalFrames;
}

uint32_t FLACAudioStream::getBlockFrames() const
{
    return m_state->blockFrames;
}

uint32_t FLACAudioStream::getBlockCount() const
{
    const State& s = *m_state;
    if (s.blockFrames == 0) return 0;
    return uint32_t((uint64_t(s.totalFrames) + s.blockFrames - 1) / s.blockFrames);
}

uint32_t FLACAudioStream::getCurrentBlock() const
{
    return m_state->currentBlock;
}

Hcy::GP::CriticalSection& FLACAudioStream::decodeLock()
{
    return m_state->lock;
}

uint32_t FLACAudioStream::channels() const
{
    return m_state->channels;
}

uint32_t FLACAudioStream::bitsPerSample() const
{
    return m_state->bitsPerSample;
}

bool FLACAudioStream::open(const char16_t* path)
{
    close();
    State& s = *m_state;
    s.currentBlock = 0;
    if (!path) return false;
    const Hcy::GP::FileName name{Hcy::GP::String(path)};
    if (!s.file.open(name, Hcy::GP::StorageModeRead)) {
        s.file.close();
        return false;
    }
    s.name = name.namePart();
    s.decoder = FLAC__stream_decoder_new();
    if (!s.decoder
        || FLAC__stream_decoder_init_stream(s.decoder, &readCallback, &seekCallback, &tellCallback, &lengthCallback,
                                            &eofCallback, &writeCallback, &metadataCallback, &errorCallback, &s)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        if (s.decoder) FLAC__stream_decoder_delete(s.decoder);
        s.decoder = nullptr;
        s.file.close();
        s.name.clear();
        return false;
    }
    s.open = true;
    // A file that is no FLAC stream, or whose STREAMINFO cannot be used,
    // must not open as a stream of garbage.
    if (!FLAC__stream_decoder_process_until_end_of_metadata(s.decoder) || !s.formatKnown) {
        close();
        return false;
    }
    return true;
}

void FLACAudioStream::close()
{
    State& s = *m_state;
    if (!s.open) return;
    Hcy::GP::CriticalSectionGuard hold(s.lock);
    s.formatKnown = false;
    FLAC__stream_decoder_finish(s.decoder);
    FLAC__stream_decoder_delete(s.decoder);
    s.decoder = nullptr;
    s.file.close();
    s.name.clear();
    s.currentBlock = 0;
    s.totalFrames = 0;
    s.blockFrames = 0;
    s.pendingOffset = s.pendingFrames = 0;
    s.open = false;
}

void FLACAudioStream::seekToBlock(uint32_t block)
{
    State& s = *m_state;
    if (!s.open || block == s.currentBlock) return;
    Hcy::GP::CriticalSectionGuard hold(s.lock);
    s.pendingFrames = 0;
    // libFLAC decodes the frame holding the target and hands it to the
    // write callback from the target on: it is the block's first frames.
    if (FLAC__stream_decoder_seek_absolute(s.decoder, FLAC__uint64(block) * s.blockFrames)) {
        s.currentBlock = block;
        return;
    }
    // Whatever a failed seek decoded is not the block's; and it leaves the
    // decoder refusing everything until flushed.
    s.pendingFrames = 0;
    if (FLAC__stream_decoder_get_state(s.decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush(s.decoder);
}

uint32_t FLACAudioStream::readBlock(float* left, float* right)
{
    State& s = *m_state;
    if (!s.open || !left || !right) return 0;
    if (!s.lock.tryEnter()) return 0;
    const uint32_t block = s.blockFrames;
    uint32_t filled = 0;
    while (filled < block) {
        if (s.pendingFrames == 0) {
            const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(s.decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM) break;
            // An aborted decoder answers every call with success and no
            // frame: it is a failure as much as a false answer.
            if (state > FLAC__STREAM_DECODER_END_OF_STREAM || !FLAC__stream_decoder_process_single(s.decoder)) {
                // The decoder gave up (a frame it could not take, a lost
                // stream): nothing for this block, and a fresh start at the
                // next frame it finds for the next one.
                FLAC__stream_decoder_flush(s.decoder);
                s.pendingFrames = 0;
                s.lock.leave();
                return 0;
            }
            continue;
        }
        const uint32_t n = std::min(s.pendingFrames, block - filled);
        std::memcpy(left + filled, s.left.data() + s.pendingOffset, n * sizeof(float));
        std::memcpy(right + filled, s.right.data() + s.pendingOffset, n * sizeof(float));
        s.pendingOffset += n;
        s.pendingFrames -= n;
        filled += n;
    }
    if (filled == 0) {
        // Past the end: nothing decoded, nothing delivered.
        s.lock.leave();
        return 0;
    }
    std::fill(left + filled, left + block, 0.0f);
    std::fill(right + filled, right + block, 0.0f);
    const uint64_t soundEnd = uint64_t(s.currentBlock) * block + filled;
    ++s.currentBlock;
    if (s.currentBlock == s.lastBlock) {
        std::fill(left + s.lastBlockFrames, left + s.lastBlockFrames + s.lastBlockZeros, 0.0f);
        std::fill(right + s.lastBlockFrames, right + s.lastBlockFrames + s.lastBlockZeros, 0.0f);
    }
    s.lock.leave();
    // Only the end of the stream leaves a block part-filled. Where STREAMINFO
    // announced that end the block counts as full; a file whose frames end
    // before it (cut short, or a damaged total) says where its sound ends.
    return filled < block && soundEnd < s.totalFrames ? filled : block;
}
