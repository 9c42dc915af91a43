#include "Base/Audio/Mixer/Decks/AudioSampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

AudioSampler::AudioSampler(uint32_t historySeconds) : BufferedMixerStream(kName), m_historySeconds(historySeconds) {}

uint32_t AudioSampler::capacityFor(uint32_t historySeconds, uint32_t sampleRate)
{
    return uint32_t(std::ceil(double(historySeconds) * double(sampleRate) * 1.5)) + kExtraFrames;
}

void AudioSampler::setFormat(uint32_t blockSize, uint32_t sampleRate)
{
    BufferedMixerStream::setFormat(blockSize, sampleRate);
    const uint32_t capacity = capacityFor(m_historySeconds, sampleRate);
    if (capacity == m_capacity && m_left.size() == capacity && m_right.size() == capacity) return;
    m_writeIndex = 0;
    m_capacity = 0;
    m_left.clear();
    m_right.clear();
    try {
        m_left.assign(capacity, 0.0f);
        m_right.assign(capacity, 0.0f);
        m_capacity = capacity;
    } catch (const std::bad_alloc&) {
        // Without history nothing is recorded; every read then fails.
        std::vector<float>().swap(m_left);
        std::vector<float>().swap(m_right);
    }
}

void AudioSampler::afterRender()
{
    const AudioWavePair& block = m_buffer;
    append(block.left(), block.right(), std::min(block.frames(), blockSize()));
}

void AudioSampler::append(const float* left, const float* right, uint32_t n)
{
    if (m_capacity == 0 || !left || !right) return;
    // A block longer than the ring keeps only its newest frames.
    if (n > m_capacity) {
        left += n - m_capacity;
        right += n - m_capacity;
        n = m_capacity;
    }
    const uint32_t first = std::min(n, m_capacity - m_writeIndex);
    std::memcpy(m_left.data() + m_writeIndex, left, first * sizeof(float));
    std::memcpy(m_right.data() + m_writeIndex, right, first * sizeof(float));
    if (first < n) {
        std::memcpy(m_left.data(), left + first, (n - first) * sizeof(float));
        std::memcpy(m_right.data(), right + first, (n - first) * sizeof(float));
    }
    m_writeIndex = (m_writeIndex + n) % m_capacity;
}

int32_t AudioSampler::readDelayed(uint32_t count, float* left, float* right, uint32_t delay) const
{
    if (count == 0) return ReadOk;
    if (!left || !right) return ReadNoDestination;
    // Compared without adding: count + delay could wrap.
    if (count > m_capacity || delay > m_capacity - count) return ReadTooLarge;
    // The first frame wanted lies count + delay frames behind the write
    // index, which is one past the newest frame.
    const uint32_t back = count + delay;
    const uint32_t start = m_writeIndex >= back ? m_writeIndex - back : m_writeIndex + m_capacity - back;
    const uint32_t first = std::min(count, m_capacity - start);
    std::memcpy(left, m_left.data() + start, first * sizeof(float));
    std::memcpy(right, m_right.data() + start, first * sizeof(float));
    if (first < count) {
        std::memcpy(left + first, m_left.data(), (count - first) * sizeof(float));
        std::memcpy(right + first, m_right.data(), (count - first) * sizeof(float));
    }
    return ReadOk;
}
