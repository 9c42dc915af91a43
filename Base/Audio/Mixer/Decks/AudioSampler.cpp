/*
 * Records each rendered block into a circular history per channel and copies out stretches that
 * lie a chosen delay behind the newest frame. Recording begins in a short bridge buffer sized by
 * setFormat. The first non-zero sample makes afterRender ask for the long rings, makeHistory
 * allocates them, and a later afterRender takes them over with the bridge's frames. In both stores
 * frame f sits at f % size, where m_total counts the frames appended since the sizes were last
 * set.
 */
#include "Base/Audio/Mixer/Decks/AudioSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

AudioSampler::AudioSampler(uint32_t historySeconds) : BufferedMixerStream(kName), m_historySeconds(historySeconds) {}

AudioSampler::~AudioSampler() { dropRings(); }

uint32_t AudioSampler::capacityFor(uint32_t historySeconds, uint32_t sampleRate)
{
    // 10 seconds at 44100 Hz give 441000 * 1.5 = 661500 frames, plus kExtraFrames.
    return uint32_t(std::ceil(double(historySeconds) * double(sampleRate) * 1.5)) + kExtraFrames;
}

void AudioSampler::dropRings()
{
    // Blocks suspended (or the node going): nothing reads or hands over.
    m_handOver.store(false, std::memory_order_relaxed);
    // Rings made but not yet taken are freed too; takeRings nulls m_made, so no ring is deleted
    // twice.
    for (int side = 0; side < 2; ++side) {
        delete[] m_ring[side];
        delete[] m_made[side];
        m_ring[side] = nullptr;
        m_made[side] = nullptr;
    }
    m_wanted.store(false, std::memory_order_relaxed);
    m_madeOnce.store(false, std::memory_order_relaxed);
}

void AudioSampler::setFormat(uint32_t blockSize, uint32_t sampleRate)
{
    BufferedMixerStream::setFormat(blockSize, sampleRate);
    // Held so that makeHistory can't allocate for a capacity that is being replaced.
    std::lock_guard<std::mutex> hold(m_formatLock);
    const uint32_t capacity = capacityFor(m_historySeconds, sampleRate);
    const uint32_t bridge = std::min(capacity, uint32_t(kBridgeSeconds * sampleRate) + kExtraFrames);
    // Unchanged sizes keep the recorded audio and the rings.
    if (capacity == m_capacity && bridge == m_bridgeFrames && m_bridgeLeft.size() == bridge) return;
    dropRings();
    m_total = 0;
    // Stays 0 until both bridge channels exist, which is how append and readDelayed recognise a
    // failed allocation.
    m_capacity = 0;
    m_bridgeFrames = 0;
    m_bridgeLeft.clear();
    m_bridgeRight.clear();
    try {
        m_bridgeLeft.assign(bridge, 0.0f);
        m_bridgeRight.assign(bridge, 0.0f);
        m_capacity = capacity;
        m_bridgeFrames = bridge;
    } catch (const std::bad_alloc&) {
        // Without history nothing is recorded; every read then fails.
        std::vector<float>().swap(m_bridgeLeft);
        std::vector<float>().swap(m_bridgeRight);
    }
}

bool AudioSampler::makeHistory()
{
    if (m_madeOnce.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> hold(m_formatLock);
    // Another caller may have made the rings while this one waited for the lock.
    if (m_madeOnce.load(std::memory_order_acquire)) return true;
    if (!m_wanted.load(std::memory_order_acquire) || m_capacity == 0) return false;
    // A bridge as long as the history is the history already.
    if (m_bridgeFrames >= m_capacity) return true;
    float* made[2] = {nullptr, nullptr};
    try {
        // Zero-filled, so history older than the copied bridge reads as silence.
        made[0] = new float[m_capacity]();
        made[1] = new float[m_capacity]();
    } catch (const std::bad_alloc&) {
        // Null if the first allocation threw; otherwise the first channel, which would leak.
        delete[] made[0];
        return false; // asked again at the next call
    }
    m_made[0] = made[0];
    m_made[1] = made[1];
    m_madeOnce.store(true, std::memory_order_release);
    // Set after the pointers are stored: the acquire load in takeRings then sees both of them.
    // m_madeOnce stays set once they are taken, so only dropRings allows another allocation.
    m_handOver.store(true, std::memory_order_release);
    return true;
}

void AudioSampler::takeRings()
{
    if (!m_handOver.load(std::memory_order_acquire)) return;
    m_ring[0] = m_made[0];
    m_ring[1] = m_made[1];
    m_made[0] = m_made[1] = nullptr;
    m_handOver.store(false, std::memory_order_relaxed);
    // The bridge's frames (all that were appended, up to its length) go to
    // the places they would have had in the rings: frame f at f % capacity.
    uint64_t from = m_total - std::min<uint64_t>(m_total, m_bridgeFrames);
    // Each copy stops at the nearest of three ends: the newest frame, the bridge's end or the
    // ring's end. With capacity 10, bridge 4 and m_total 11, frames 7 to 10 go in runs of 1, 2 and
    // 1.
    while (from < m_total) {
        const uint32_t b = uint32_t(from % m_bridgeFrames);
        const uint32_t r = uint32_t(from % m_capacity);
        const uint32_t n = uint32_t(std::min<uint64_t>({m_total - from, m_bridgeFrames - b, m_capacity - r}));
        std::memcpy(m_ring[0] + r, m_bridgeLeft.data() + b, n * sizeof(float));
        std::memcpy(m_ring[1] + r, m_bridgeRight.data() + b, n * sizeof(float));
        from += n;
    }
}

void AudioSampler::afterRender()
{
    takeRings();
    const AudioWavePair& block = m_buffer;
    const uint32_t n = std::min(block.frames(), blockSize());
    // The scan for sound ends for good once history is wanted, until dropRings resets the flag.
    if (!m_ring[0] && !m_wanted.load(std::memory_order_relaxed) && block.left() && block.right()) {
        for (uint32_t i = 0; i < n; ++i)
            if (block.left()[i] != 0.0f || block.right()[i] != 0.0f) {
                m_wanted.store(true, std::memory_order_release);
                break;
            }
    }
    append(block.left(), block.right(), n);
}

void AudioSampler::append(const float* left, const float* right, uint32_t n)
{
    if (m_capacity == 0 || !left || !right) return;
    float* toLeft = m_ring[0] ? m_ring[0] : m_bridgeLeft.data();
    float* toRight = m_ring[0] ? m_ring[1] : m_bridgeRight.data();
    const uint32_t size = m_ring[0] ? m_capacity : m_bridgeFrames;
    // A block longer than the ring keeps only its newest frames.
    uint32_t skipped = 0;
    if (n > size) {
        skipped = n - size;
        left += skipped;
        right += skipped;
        n = size;
    }
    // With size 4, m_total 6 and a block of 6, two frames are skipped and writing starts at (6 +
    // 2) % 4 = 0.
    const uint32_t at = uint32_t((m_total + skipped) % size);
    const uint32_t first = std::min(n, size - at);
    std::memcpy(toLeft + at, left, first * sizeof(float));
    std::memcpy(toRight + at, right, first * sizeof(float));
    if (first < n) {
        std::memcpy(toLeft, left + first, (n - first) * sizeof(float));
        std::memcpy(toRight, right + first, (n - first) * sizeof(float));
    }
    // Skipped frames count as well, otherwise later frames would lose their f % size place.
    m_total += uint64_t(n) + skipped;
}

// Delay 0 ends the copy at the newest frame. The checks come before any write, so a refused read
// leaves the destination untouched.
int32_t AudioSampler::readDelayed(uint32_t count, float* left, float* right, uint32_t delay) const
{
    if (count == 0) return ReadOk;
    if (!left || !right) return ReadNoDestination;
    // Compared without adding: count + delay could wrap.
    if (count > m_capacity || delay > m_capacity - count) return ReadTooLarge;
    const float* fromLeft = m_ring[0] ? m_ring[0] : m_bridgeLeft.data();
    const float* fromRight = m_ring[0] ? m_ring[1] : m_bridgeRight.data();
    const uint32_t size = m_ring[0] ? m_capacity : m_bridgeFrames;
    // Before the rings: what lies beyond the bridge is silence.
    uint32_t silent = 0;
    // The sum is at most m_capacity here, so it can't wrap. With size 100, count 30 and delay 90,
    // the oldest 20 frames are silence and 10 are copied.
    if (count + delay > size) {
        silent = std::min(count, count + delay - size);
        std::fill(left, left + silent, 0.0f);
        std::fill(right, right + silent, 0.0f);
    }
    left += silent;
    right += silent;
    count -= silent;
    if (count == 0) return ReadOk;
    // The first frame wanted lies count + delay frames behind the next one.
    const uint32_t writeAt = uint32_t(m_total % size);
    const uint32_t back = count + delay;
    // The silence was taken off count, so back is at most size and one added size is enough to
    // keep start from going below zero.
    const uint32_t start = writeAt >= back ? writeAt - back : writeAt + size - back;
    const uint32_t first = std::min(count, size - start);
    std::memcpy(left, fromLeft + start, first * sizeof(float));
    std::memcpy(right, fromRight + start, first * sizeof(float));
    if (first < count) {
        std::memcpy(left + first, fromLeft, (count - first) * sizeof(float));
        std::memcpy(right + first, fromRight, (count - first) * sizeof(float));
    }
    return ReadOk;
}
