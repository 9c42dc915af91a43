#include "Base/Audio/Streams/StreamBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kPeakFloor = 1e-4f;

// The read, structure and fill locks, entered in that order.
class AllLocks {
public:
    AllLocks(Hcy::GP::CriticalSection& read, Hcy::GP::CriticalSection& structure, Hcy::GP::CriticalSection& fill)
        : m_read(read), m_structure(structure), m_fill(fill)
    {
    }

private:
    Hcy::GP::CriticalSectionGuard m_read;
    Hcy::GP::CriticalSectionGuard m_structure;
    Hcy::GP::CriticalSectionGuard m_fill;
};

int8_t maximumByte(float value, float scale)
{
    const int32_t v = 1 + int32_t(scale * value); // truncated toward zero
    return int8_t(std::min(127, std::max(-128, v)));
}

int8_t minimumByte(float value, float scale)
{
    const int32_t v = -1 + int32_t(scale * value);
    return int8_t(std::max(-128, std::min(127, v)));
}

} // namespace

StreamBuffer::StreamBuffer(bool fullBand) : m_fullBand(fullBand)
{
    // The request queue's nodes and the filled lists' room are made with
    // the ring (setCapacity): a buffer never given storage has nothing to
    // decode again nor a range filled, and a program with many players
    // never loaded holds none of them.
    m_requests.setGrowthMode(PreAllocatedAtomicQueue<FrameRange>::Stack::GrowNever);
}

StreamBuffer::~StreamBuffer()
{
    AllLocks hold(m_readLock, m_structureLock, m_fillLock);
    freeStorage();
}

void StreamBuffer::freeStorage()
{
    delete[] m_left;
    delete[] m_right;
    delete[] m_envelopeA;
    delete[] m_envelopeB;
    delete[] m_spareLeft;
    delete[] m_spareRight;
    m_spareLeft = m_spareRight = nullptr;
    m_left = m_right = nullptr;
    m_envelopeA = m_envelopeB = nullptr;
    m_capacity = 0;
    m_mask = 0;
    m_cellMask = 0;
}

bool StreamBuffer::setCapacity(uint32_t frames)
{
    if (frames == m_capacity && m_left) return true;
    AllLocks hold(m_readLock, m_structureLock, m_fillLock);
    freeStorage();
    const bool powerOfTwo = frames != 0 && (frames & (frames - 1)) == 0;
    if (!powerOfTwo || frames < kEnvelopeFrames) {
        reset();
        return false;
    }
    const uint32_t cells = frames / kEnvelopeFrames;
    m_left = new (std::nothrow) float[frames]();
    m_right = new (std::nothrow) float[frames]();
    m_envelopeA = new (std::nothrow) int8_t[2 * size_t(cells)]();
    m_envelopeB = new (std::nothrow) int8_t[2 * size_t(cells)]();
    m_spareLeft = new (std::nothrow) float[kMaxBlockFrames]();
    m_spareRight = new (std::nothrow) float[kMaxBlockFrames]();
    if (!m_left || !m_right || !m_envelopeA || !m_envelopeB || !m_spareLeft || !m_spareRight) {
        freeStorage();
        reset();
        return false;
    }
    // Once, off the audio thread: a push meanwhile (requestRange from any
    // thread) finds no node and is counted as dropped, as on a full queue;
    // the pool's growth is safe beside pushes and pops.
    bool room = m_requests.in().total() > 0 || m_requests.reserve(kRequestNodes) > 0;
    if (room) {
        Hcy::GP::CriticalSectionGuard list(m_listLock);
        try {
            m_filled.reserve(64);
            m_rebuild.reserve(64);
        } catch (const std::bad_alloc&) {
            room = false;
        }
    }
    if (!room) {
        freeStorage();
        reset();
        return false;
    }
    m_capacity = frames;
    m_mask = frames - 1;
    m_cellMask = cells - 1;
    reset();
    return true;
}

bool StreamBuffer::init(uint32_t sampleRate, uint32_t blockFrames, uint32_t blockCount, float readAhead)
{
    if (blockFrames == 0 || blockFrames > kMaxBlockFrames || !m_left) return false;
    AllLocks hold(m_readLock, m_structureLock, m_fillLock);
    resetDefaults();
    m_sampleRate = sampleRate ? sampleRate : kDefaultSampleRate;
    m_lowPassCoefficient = float(kTwoPi * 400.0 / double(m_sampleRate));
    m_lowPass = 0.0f;
    m_blockFrames = blockFrames;
    m_readAhead.store(readAhead, std::memory_order_relaxed);
    m_blockCount = blockCount;
    m_position.store(0, std::memory_order_relaxed);
    m_windowFirst.store(0, std::memory_order_release);
    m_windowEnd.store(0, std::memory_order_release);
    m_reverse.store(false, std::memory_order_relaxed);
    m_fillReverse = false;
    m_fillFirst = m_fillCount = 0;
    m_peak = kPeakFloor;
    return true;
}

void StreamBuffer::resetDefaults()
{
    AllLocks hold(m_readLock, m_structureLock, m_fillLock);
    m_lowPassCoefficient = kDefaultLowPass;
    m_lowPass = 0.0f;
    m_blockFrames = kDefaultBlockFrames;
    m_blockCount = 0;
    m_sampleRate = kDefaultSampleRate;
    m_readAhead.store(kDefaultReadAhead, std::memory_order_relaxed);
    reset();
}

void StreamBuffer::reset()
{
    {
        Hcy::GP::CriticalSectionGuard fill(m_fillLock);
        m_windowFirst.store(0, std::memory_order_seq_cst);
        m_windowEnd.store(0, std::memory_order_seq_cst);
        m_position.store(0, std::memory_order_relaxed);
        m_reverse.store(false, std::memory_order_relaxed);
        m_fillReverse = false;
        m_fillFirst = m_fillCount = 0;
        m_bandAMax = m_bandAMin = m_bandBMax = m_bandBMin = 0.0f;
        m_lowPass = 0.0f;
    }
    {
        Hcy::GP::CriticalSectionGuard list(m_listLock);
        m_changeCounter = 0;
        m_filled.clear();
        m_rebuild.clear();
    }
    m_sinks.notify([this](void* sink) { static_cast<StreamBufferSink*>(sink)->streamBufferReset(*this); });
}

void StreamBuffer::readFrom(uint32_t from, uint32_t n, float* left, float* right, uint32_t& count) const
{
    // Announced before the window is read (both sequentially consistent): a
    // block write that gives up part of the window either sees this read
    // and waits for its end, or this read sees the window without that part.
    // The same holds for the block being rewritten inside the window: a
    // rewrite either sees this read and waits for it, or this read sees the
    // block sent to the spare.
    const uint32_t sequence = m_readSequence.load(std::memory_order_relaxed);
    m_readSequence.store(sequence + 1, std::memory_order_seq_cst);
    const uint32_t redirect = m_redirectBlock.load(std::memory_order_seq_cst);
    const uint64_t bf = m_blockFrames;
    const uint64_t first = uint64_t(m_windowFirst.load(std::memory_order_seq_cst)) * bf;
    const uint64_t end = uint64_t(m_windowEnd.load(std::memory_order_seq_cst)) * bf;
    // The frames of the block being rewritten (empty when none).
    const uint64_t spareFirst = redirect == kNoBlock ? UINT64_MAX : uint64_t(redirect) * bf;
    const uint64_t spareEnd = redirect == kNoBlock ? UINT64_MAX : spareFirst + bf;
    uint32_t available = 0;
    if (!m_reverse.load(std::memory_order_relaxed)) {
        // Bounded by the window's start as well: below it the ring holds
        // another part of the track (or nothing yet), never these frames.
        if (from >= first && from < end) available = uint32_t(std::min<uint64_t>(end - from, n));
        if (available && m_left) {
            // Ring frames from .. spareFirst, the spare's part, ring frames
            // from spareEnd on.
            const uint64_t stop = uint64_t(from) + available;
            const uint64_t spareFrom = std::clamp<uint64_t>(spareFirst, from, stop);
            const uint64_t spareTo = std::clamp<uint64_t>(spareEnd, spareFrom, stop);
            copyRing(uint32_t(from), uint32_t(spareFrom - from), left, right);
            if (spareTo > spareFrom) {
                const uint64_t offset = spareFrom - spareFirst;
                const uint64_t count = spareTo - spareFrom;
                std::memcpy(left + (spareFrom - from), m_spareLeft + offset, count * sizeof(float));
                std::memcpy(right + (spareFrom - from), m_spareRight + offset, count * sizeof(float));
            }
            copyRing(uint32_t(spareTo), uint32_t(stop - spareTo), left + (spareTo - from), right + (spareTo - from));
        } else {
            available = 0;
        }
    } else {
        if (from > first && from < end) available = uint32_t(std::min<uint64_t>(from - first, n));
        if (available && m_left) {
            for (uint32_t j = 0; j < available; ++j) {
                const uint32_t frame = from - j;
                if (frame >= spareFirst && frame < spareEnd) {
                    left[j] = m_spareLeft[frame - spareFirst];
                    right[j] = m_spareRight[frame - spareFirst];
                } else {
                    const uint32_t at = frame & m_mask;
                    left[j] = m_left[at];
                    right[j] = m_right[at];
                }
            }
        } else {
            available = 0;
        }
    }
    if (available < n) {
        std::memset(left + available, 0, (n - available) * sizeof(float));
        std::memset(right + available, 0, (n - available) * sizeof(float));
    }
    count = available;
    // Even again: the read is over, and its copy is ordered before a block
    // write that waited for this (one reader thread: a plain release store).
    m_readSequence.store(sequence + 2, std::memory_order_release);
}

void StreamBuffer::copyRing(uint32_t from, uint32_t n, float* left, float* right) const
{
    if (n == 0) return;
    const uint32_t at = from & m_mask;
    const uint32_t run = std::min(n, m_capacity - at);
    std::memcpy(left, m_left + at, run * sizeof(float));
    std::memcpy(right, m_right + at, run * sizeof(float));
    std::memcpy(left + run, m_left, (n - run) * sizeof(float));
    std::memcpy(right + run, m_right, (n - run) * sizeof(float));
}

void StreamBuffer::waitForReadsOfOldWindow()
{
    // Odd: a read is between its announcement and its end, and may have
    // taken the window from before the change; it copies a few hundred
    // frames and never waits itself, so this wait is short.
    const uint32_t sequence = m_readSequence.load(std::memory_order_seq_cst);
    if ((sequence & 1) == 0) return;
    while (m_readSequence.load(std::memory_order_acquire) == sequence) std::this_thread::yield();
}

bool StreamBuffer::read(uint32_t n, float* left, float* right, uint32_t& count)
{
    if (!m_readLock.tryEnter()) return false;
    const uint32_t from = m_position.load(std::memory_order_relaxed);
    readFrom(from, n, left, right, count);
    const uint32_t to = m_reverse.load(std::memory_order_relaxed) ? from - n : from + n;
    m_position.store(to, std::memory_order_relaxed);
    const bool atEnd = uint64_t(to) >= streamEndFrame();
    m_readLock.leave();
    return atEnd;
}

bool StreamBuffer::readAt(int32_t offset, uint32_t n, float* left, float* right, uint32_t& count)
{
    if (!m_readLock.tryEnter()) return false;
    const uint32_t from = m_position.load(std::memory_order_relaxed) + uint32_t(offset);
    readFrom(from, n, left, right, count);
    const uint32_t to = m_reverse.load(std::memory_order_relaxed) ? from - n : from + n;
    const bool atEnd = uint64_t(to) >= streamEndFrame();
    m_readLock.leave();
    return atEnd;
}

void StreamBuffer::setPosition(uint32_t frame)
{
    if (m_position.load(std::memory_order_relaxed) == frame) return;
    if (!m_readLock.tryEnter()) return;
    m_position.store(frame, std::memory_order_relaxed);
    m_readLock.leave();
}

std::pair<uint64_t, uint64_t> StreamBuffer::getWindow() const
{
    const uint64_t bf = m_blockFrames;
    return {uint64_t(m_windowFirst.load(std::memory_order_acquire)) * bf,
            uint64_t(m_windowEnd.load(std::memory_order_acquire)) * bf};
}

void StreamBuffer::planFill(uint32_t& firstOut, uint32_t& countOut, uint32_t minimum, uint32_t maximum)
{
    Hcy::GP::CriticalSectionGuard guard(m_fillLock);
    const uint32_t max = std::max(minimum, maximum);
    const uint32_t bf = m_blockFrames;
    const uint32_t p = m_position.load(std::memory_order_relaxed) / bf;
    const uint32_t ringBlocks = m_capacity / bf;
    const uint32_t ahead = uint32_t(float(ringBlocks) * m_readAhead.load(std::memory_order_relaxed));
    uint32_t first = m_windowFirst.load(std::memory_order_relaxed);
    uint32_t end = m_windowEnd.load(std::memory_order_relaxed);
    const bool outside = p < first || p > end;
    uint32_t start;
    uint32_t count = 0;
    m_fillReverse = m_reverse.load(std::memory_order_relaxed);
    if (!m_fillReverse) {
        start = end;
        if (outside && p < m_blockCount) {
            // Restart around the position, a little before it.
            start = max / 4 >= p ? 0 : p - max / 4;
            first = end = start;
            m_windowFirst.store(first, std::memory_order_seq_cst);
            m_windowEnd.store(end, std::memory_order_seq_cst);
            count = ahead;
        } else if (end - p < ahead) {
            count = ahead - (end - p);
        }
        count = std::min(count, max);
        if (count < minimum) count = 0;
    } else {
        start = first;
        if (outside && p < m_blockCount) {
            start = p + max / 4;
            first = end = start;
            m_windowFirst.store(first, std::memory_order_seq_cst);
            m_windowEnd.store(end, std::memory_order_seq_cst);
            count = ahead;
        } else if (p - first < ahead) {
            count = ahead - (p - first);
        }
        count = std::min(count, max);
        if (count < minimum) count = 0;
        // The blocks just below the start.
        if (start < count) {
            count = start;
            start = 0;
        } else {
            start -= count;
        }
    }
    if (start >= m_blockCount)
        count = 0;
    else if (uint64_t(start) + count > m_blockCount)
        count = m_blockCount - start;
    m_fillFirst = start;
    m_fillCount = count;
    firstOut = start;
    countOut = count;
}

void StreamBuffer::writeBlock(uint32_t block, const float* left, const float* right)
{
    Hcy::GP::CriticalSectionGuard guard(m_fillLock);
    if (!m_left || !left || !right) return;
    const uint32_t bf = m_blockFrames;
    const uint32_t ringBlocks = m_capacity / bf;
    // The ring slot of this block may hold the window's far end: give that
    // up first, so the audio thread never reads a slot while it changes.
    const uint32_t first = m_windowFirst.load(std::memory_order_relaxed);
    const uint32_t end = m_windowEnd.load(std::memory_order_relaxed);
    if (block >= first && block < end) {
        // Inside the window (a range decoded again): the audio thread may
        // be playing this very block, so it reads the old frames from the
        // spare while the slot is rewritten. The spare is free: the last
        // rewrite waited for every read that could use it.
        copyRing(block * bf, bf, m_spareLeft, m_spareRight);
        m_redirectBlock.store(block, std::memory_order_seq_cst);
        // A read that took the ring slot before the redirect ends first.
        waitForReadsOfOldWindow();
        storeBlock(block, left, right);
        // Reads that see no redirect (acquire) see the new frames; the one
        // that may still copy from the spare ends before the next rewrite
        // can fill it again.
        m_redirectBlock.store(kNoBlock, std::memory_order_seq_cst);
        waitForReadsOfOldWindow();
        return;
    }
    if (block >= first && uint64_t(block) + 1 > uint64_t(first) + ringBlocks)
        m_windowFirst.store(std::min(block + 1 - ringBlocks, end), std::memory_order_seq_cst);
    else if (block < end && uint64_t(end) > uint64_t(block) + ringBlocks)
        m_windowEnd.store(std::max(block + ringBlocks, first), std::memory_order_seq_cst);
    // A read that took the window before it was given up (here, or by a
    // restart in planFill) may be copying this very slot: it ends first.
    waitForReadsOfOldWindow();
    storeBlock(block, left, right);
}

void StreamBuffer::storeBlock(uint32_t block, const float* left, const float* right)
{
    const uint32_t bf = m_blockFrames;
    // The ring copy first (at most two runs), then the envelope: the state
    // lives in locals, which the ring's float stores cannot alias.
    const uint32_t base = block * bf;
    const uint32_t at = base & m_mask;
    const uint32_t run = std::min(bf, m_capacity - at);
    std::memcpy(m_left + at, left, run * sizeof(float));
    std::memcpy(m_right + at, right, run * sizeof(float));
    std::memcpy(m_left, left + run, (bf - run) * sizeof(float));
    std::memcpy(m_right, right + run, (bf - run) * sizeof(float));

    const bool fullBand = m_fullBand;
    const float aDecay = fullBand ? 0.9f : 0.5f;
    const float coefficient = m_lowPassCoefficient;
    float peak = m_peak, lowPass = m_lowPass;
    float aMax = m_bandAMax, aMin = m_bandAMin, bMax = m_bandBMax, bMin = m_bandBMin;
    int8_t* envelopeA = m_envelopeA;
    int8_t* envelopeB = m_envelopeB;
    for (uint32_t k = 0; k < bf; ++k) {
        const uint32_t i = base + k;
        const float l = left[k];
        const float r = right[k];
        peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        const float m = (l + r) * 0.5f;
        lowPass += (m - lowPass) * coefficient;
        const float a = fullBand ? m : m - lowPass;
        aMax = std::max(aMax, a);
        aMin = std::min(aMin, a);
        bMax = std::max(bMax, lowPass);
        bMin = std::min(bMin, lowPass);
        if ((i & (kEnvelopeFrames - 1)) == 0) {
            const uint32_t cell = ((i / kEnvelopeFrames) & m_cellMask) * 2;
            envelopeA[cell] = maximumByte(aMax, 127.0f);
            envelopeA[cell + 1] = minimumByte(aMin, 128.0f);
            envelopeB[cell] = maximumByte(bMax, 127.0f);
            envelopeB[cell + 1] = minimumByte(bMin, 128.0f);
            aMax *= aDecay;
            aMin *= aDecay;
            bMax *= 0.5f;
            bMin *= 0.5f;
        }
    }
    m_peak = peak;
    m_lowPass = lowPass;
    m_bandAMax = aMax;
    m_bandAMin = aMin;
    m_bandBMax = bMax;
    m_bandBMin = bMin;
}

void StreamBuffer::commitFill(uint32_t blocks)
{
    Hcy::GP::CriticalSectionGuard guard(m_fillLock);
    if (blocks > m_fillCount) return;
    const uint32_t ringBlocks = m_capacity / m_blockFrames;
    const uint32_t start = m_fillFirst;
    uint32_t first = m_windowFirst.load(std::memory_order_relaxed);
    uint32_t end = m_windowEnd.load(std::memory_order_relaxed);
    if (!m_fillReverse) {
        end = start + blocks;
        if (start + blocks > ringBlocks) first = std::max(first, start + blocks - ringBlocks);
    } else if (blocks == m_fillCount) {
        first = start;
        end = std::min<uint64_t>(end, uint64_t(start) + ringBlocks);
    } else {
        // A reverse run that stopped early did not reach the window: the
        // blocks it wrote are not joined to it (a gap would read as audio).
        m_fillFirst = m_fillCount = 0;
        return;
    }
    m_windowFirst.store(first, std::memory_order_release);
    m_windowEnd.store(end, std::memory_order_release);
    if (blocks) addFilledRange(start * m_blockFrames, blocks * m_blockFrames);
    m_fillFirst = m_fillCount = 0;
}

void StreamBuffer::clearPlan()
{
    Hcy::GP::CriticalSectionGuard guard(m_fillLock);
    m_fillFirst = m_fillCount = 0;
}

void StreamBuffer::addFilledRange(uint32_t firstFrame, uint32_t frameCount)
{
    Hcy::GP::CriticalSectionGuard guard(m_listLock);
    ++m_changeCounter;
    const auto window = getWindow();
    const uint64_t newFirst = firstFrame;
    const uint64_t newEnd = uint64_t(firstFrame) + frameCount;
    m_rebuild.clear();
    for (const FilledRange& entry : m_filled) {
        const uint64_t a = entry.firstFrame;
        const uint64_t b = uint64_t(entry.firstFrame) + entry.frameCount;
        if (a >= newFirst && b <= newEnd) continue;          // inside the new range
        if (b <= window.first || a >= window.second) continue; // outside the window
        if (b <= newFirst || a >= newEnd) {
            m_rebuild.push_back(entry);
            continue;
        }
        // Partly covered: keep what lies outside the new range.
        if (a < newFirst) m_rebuild.push_back({entry.counter, entry.firstFrame, uint32_t(newFirst - a)});
        if (b > newEnd) m_rebuild.push_back({entry.counter, uint32_t(newEnd), uint32_t(b - newEnd)});
    }
    m_rebuild.push_back({m_changeCounter, firstFrame, frameCount});
    m_filled.swap(m_rebuild);
}

void StreamBuffer::getFilledRanges(std::vector<FilledRange>& out, uint32_t& counter) const
{
    Hcy::GP::CriticalSectionGuard guard(m_listLock);
    out = m_filled;
    counter = m_changeCounter;
}

void StreamBuffer::requestRange(uint32_t firstFrame, uint32_t lastFrame)
{
    const uint32_t bf = m_blockFrames ? m_blockFrames : kDefaultBlockFrames;
    if (!m_requests.push(FrameRange{firstFrame / bf, lastFrame / bf}))
        m_droppedRequests.fetch_add(1, std::memory_order_relaxed);
}

void StreamBuffer::drainRequests(std::set<uint32_t>& blocks)
{
    if (m_draining.fetch_add(1, std::memory_order_acquire) != 0) {
        m_draining.fetch_sub(1, std::memory_order_release);
        return;
    }
    FrameRange range;
    while (m_requests.tryPop(range)) {
        if (range.first > range.last || m_blockCount == 0) continue;
        const uint32_t last = std::min(range.last, m_blockCount - 1);
        for (uint32_t b = range.first; b <= last; ++b) blocks.insert(b);
    }
    m_draining.fetch_sub(1, std::memory_order_release);
}
