#include "Base/Audio/Recording/RecorderRing.h"

#include <algorithm>
#include <thread>

namespace {

// The recorder thread may copy frames the audio thread is writing over at the
// same moment (it finds out from the count afterwards and drops the copy):
// both sides move samples as relaxed atomics, so such a lap is a stale read,
// never a data race. On the machines we build for these are plain moves.
void storeFrames(float* to, const float* from, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) std::atomic_ref<float>(to[i]).store(from[i], std::memory_order_relaxed);
}

void loadFrames(float* to, const float* from, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        to[i] = std::atomic_ref<float>(*const_cast<float*>(from + i)).load(std::memory_order_relaxed);
}

} // namespace

bool RecorderRing::makeRing(uint32_t rate)
{
    if (holdsRing() && m_ring.sampleRate() == int32_t(rate)) return true;
    const bool sized = m_ring.setRateAndResize(kRingFrames, int32_t(rate)) &&
                       m_copy.setRateAndResize(kChunkFrames, int32_t(rate));
    if (!sized) {
        m_ring.resize(0);
        m_copy.resize(0);
    }
    m_ringMade.store(sized, std::memory_order_release);
    return sized;
}

void RecorderRing::releaseRing()
{
    m_ringMade.store(false, std::memory_order_release);
    m_ring.resize(0);
    m_copy.resize(0);
}

void RecorderRing::freeRing()
{
    m_prepared.store(false, std::memory_order_release);
    releaseRing();
}

bool RecorderRing::beginPush(const std::atomic<bool>& running)
{
    // Announced before the flag is read, so that a start waits for this
    // block before it resets the counters (waitForPush).
    m_pushing.store(true, std::memory_order_seq_cst);
    if (!running.load(std::memory_order_seq_cst) || !m_ringMade.load(std::memory_order_acquire)) {
        m_pushing.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void RecorderRing::writeFrames(const float* left, const float* right, uint32_t frames)
{
    if (frames > kRingFrames) {
        // Only the newest ring's worth can be kept.
        left += frames - kRingFrames;
        right += frames - kRingFrames;
        frames = kRingFrames;
    }
    const uint64_t pushed = m_framesPushed.load(std::memory_order_relaxed);
    // Never used, but the acquire orders the recorder thread's reads of the
    // frames it has taken before this thread overwrites them.
    (void)m_framesWritten.load(std::memory_order_acquire);
    const uint32_t at = uint32_t(pushed % kRingFrames);
    const uint32_t first = std::min(frames, kRingFrames - at);
    storeFrames(m_ring.left() + at, left, first);
    storeFrames(m_ring.right() + at, right, first);
    if (first < frames) {
        storeFrames(m_ring.left(), left + first, frames - first);
        storeFrames(m_ring.right(), right + first, frames - first);
    }
    m_framesPushed.store(pushed + frames, std::memory_order_release);
}

void RecorderRing::waitForPush() const
{
    while (m_pushing.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

void RecorderRing::resetCounters()
{
    m_framesPushed.store(0, std::memory_order_release);
    m_framesWritten.store(0, std::memory_order_release);
}

const AudioWavePair* RecorderRing::copyOut(uint64_t from, uint32_t frames)
{
    const uint32_t n = std::min(frames, kChunkFrames);
    // Copied out of the ring at once and handed on from the copy: a consumer
    // that stalls must not give the audio thread the time to come round the
    // ring under frames still to be taken.
    const uint32_t at = uint32_t(from % kRingFrames);
    const uint32_t first = std::min(n, kRingFrames - at);
    loadFrames(m_copy.left(), m_ring.left() + at, first);
    loadFrames(m_copy.right(), m_ring.right() + at, first);
    loadFrames(m_copy.left() + first, m_ring.left(), n - first);
    loadFrames(m_copy.right() + first, m_ring.right(), n - first);
    // The copy holds these frames only if the audio thread had not come
    // round to them again meanwhile (with a block it is still writing):
    // read after the copy, the count tells.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (framesPushed() - from > kOverrunFrames) return nullptr;
    m_piece.release();
    m_piece.attach(m_copy.left(), m_copy.right(), n, m_copy.sampleRate());
    return &m_piece;
}

uint64_t RecorderRing::skipWhenBehind()
{
    const uint64_t pushed = framesPushed();
    const uint64_t written = framesWritten();
    if (pushed - written <= kOverrunFrames) return 0;
    // The audio thread has written over frames not yet read (or is about
    // to): skip to the newest half ring rather than hand on garbage.
    const uint64_t keep = kRingFrames / 2;
    setFramesWritten(pushed - keep);
    return pushed - keep - written;
}
