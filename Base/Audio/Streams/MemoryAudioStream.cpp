/*
 * Keeps a stream's audio as two float vectors and serves it in fixed blocks from a read position.
 * Appended audio passes through reserveMore, which secures room in both vectors before either
 * grows; this keeps left and right equally long, and the other methods take the left length for
 * both. Running out of memory while taking in audio is reported as false with the samples
 * unchanged. Reading moves the position on by one block, while appending and copying leave it
 * alone.
 */
#include "Base/Audio/Streams/MemoryAudioStream.h"

#include "Base/Audio/Streams/AudioWavePair.h"

#include <algorithm>
#include <cstring>
#include <new>

MemoryAudioStream::MemoryAudioStream(uint32_t sampleRate) : m_sampleRate(sampleRate) {}

MemoryAudioStream::~MemoryAudioStream() = default;

uint32_t MemoryAudioStream::getTotalFrames() const
{
    return uint32_t(m_left.size());
}

uint32_t MemoryAudioStream::getBlockCount() const
{
    // Rounded up, so a short tail counts as a block: 1024 frames give 1, 1025 give 2, none give 0.
    // The sum is 64-bit because a frame count near the 32-bit limit would wrap.
    return uint32_t((uint64_t(getTotalFrames()) + kBlockFrames - 1) / kBlockFrames);
}

void MemoryAudioStream::close()
{
    m_currentBlock = 0;
    m_left.clear();
    m_right.clear();
}

uint32_t MemoryAudioStream::readBlock(float* left, float* right)
{
    if (!left || !right || m_currentBlock >= getBlockCount()) return 0;
    const size_t first = size_t(m_currentBlock) * kBlockFrames;
    // With 1500 frames, block 1 starts at 1024 and yields 476. The other 548 slots are zeroed
    // below, so the caller's buffers must hold a full block even at the end.
    const uint32_t n = uint32_t(std::min<size_t>(kBlockFrames, m_left.size() - first));
    std::memcpy(left, m_left.data() + first, n * sizeof(float));
    std::memcpy(right, m_right.data() + first, n * sizeof(float));
    std::fill(left + n, left + kBlockFrames, 0.0f);
    std::fill(right + n, right + kBlockFrames, 0.0f);
    ++m_currentBlock;
    return n;
}

bool MemoryAudioStream::reserveMore(uint32_t count)
{
    // Frame counts are handed out as 32-bit values, so a total beyond that range is refused.
    if (uint64_t(m_left.size()) + count > 0xFFFFFFFFull) return false;
    const size_t needed = m_left.size() + count;
    if (needed <= m_left.capacity() && needed <= m_right.capacity()) return true;
    // Doubling keeps many small appends (a loop recorder's blocks) linear;
    // an exact reservation each time copied the whole stream every time.
    const size_t doubled = std::max(needed, std::min<size_t>(m_left.capacity() * 2, 0xFFFFFFFFull));
    try {
        // Both reserved first, so a refused allocation leaves both as they were.
        try {
            m_left.reserve(doubled);
            m_right.reserve(doubled);
        } catch (const std::bad_alloc&) {
            // Twice the capacity may be refused where the exact need still fits.
            m_left.reserve(needed);
            m_right.reserve(needed);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MemoryAudioStream::appendFrames(const float* left, const float* right, uint32_t count)
{
    if (count == 0) return true;
    if (!reserveMore(count)) return false;
    // The room is already there, so neither insert reallocates and the two lengths cannot drift
    // apart. The source must not lie in these vectors, since reserveMore may have moved them.
    m_left.insert(m_left.end(), left, left + count);
    m_right.insert(m_right.end(), right, right + count);
    return true;
}

bool MemoryAudioStream::copyFrom(const AudioStream* other)
{
    const auto* source = dynamic_cast<const MemoryAudioStream*>(other);
    if (!source) return false;
    if (source == this) return true;
    // Block count alone is too coarse: 1025 and 2000 frames both make 2 blocks, and the length in
    // ms tells them apart.
    if (source->getBlockFrames() != getBlockFrames() || source->getBlockCount() != getBlockCount()
        || source->lengthMs() != lengthMs())
        return false;
    // Both copies are complete before the swaps, which cannot throw.
    try {
        std::vector<float> left(source->m_left), right(source->m_right);
        m_left.swap(left);
        m_right.swap(right);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MemoryAudioStream::append(const AudioWavePair& pair)
{
    if (pair.frames() > 0 && (!pair.left() || !pair.right())) return false;
    return appendFrames(pair.left(), pair.right(), pair.frames());
}

bool MemoryAudioStream::appendRange(const AudioStream* other, uint32_t first, uint32_t count)
{
    const auto* source = dynamic_cast<const MemoryAudioStream*>(other);
    if (!source) return false;
    // What the vectors hold: a kind that keeps its samples elsewhere (and
    // counts its frames so) has none to give here.
    const uint32_t length = uint32_t(source->m_left.size());
    // first + count could wrap: compared without adding.
    if (first > length || count > length - first) return false;
    if (source == this) {
        // Growing may move the vectors being read: room first, then the
        // frames copied from where they are after the move (no temporary
        // copies, whose allocation could throw).
        if (count == 0) return true;
        if (!reserveMore(count)) return false;
        // The source range lies wholly below the old end, so the copies never overlap.
        const size_t end = m_left.size();
        m_left.resize(end + count);
        m_right.resize(end + count);
        std::memcpy(m_left.data() + end, m_left.data() + first, count * sizeof(float));
        std::memcpy(m_right.data() + end, m_right.data() + first, count * sizeof(float));
        return true;
    }
    return appendFrames(source->m_left.data() + first, source->m_right.data() + first, count);
}

bool MemoryAudioStream::appendStream(const AudioStream* other)
{
    const auto* source = dynamic_cast<const MemoryAudioStream*>(other);
    return source && appendRange(source, 0, source->getTotalFrames());
}

double MemoryAudioStream::lengthMs() const
{
    return m_sampleRate ? double(getTotalFrames()) * 1000.0 / double(m_sampleRate) : 0.0;
}

uint32_t MemoryAudioStream::copyTo(AudioWavePair& pair) const
{
    const uint32_t frames = uint32_t(m_left.size());
    if (frames == 0 || !pair.resize(frames)) return 0;
    std::memcpy(pair.left(), m_left.data(), frames * sizeof(float));
    std::memcpy(pair.right(), m_right.data(), frames * sizeof(float));
    return frames;
}

bool MemoryAudioStream::resize(uint32_t frames)
{
    if (frames == 0) return true;
    try {
        m_left.reserve(frames);
        m_right.reserve(frames);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // With both reservations made, neither resize can fail and leave the channels unequal.
    m_left.resize(frames, 0.0f);
    m_right.resize(frames, 0.0f);
    return true;
}
