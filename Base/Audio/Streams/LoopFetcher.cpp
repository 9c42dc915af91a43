#include "Base/Audio/Streams/LoopFetcher.h"

#include "Base/Audio/Streams/AudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

LoopFetcher::LoopFetcher(std::shared_ptr<AudioStream> stream, float startMs, float lengthMs)
{
    if (!stream) throw std::runtime_error("Empty stream.");
    m_stream = std::move(stream);
    m_buffer = std::make_shared<AudioWavePair>();
    m_startMs = startMs;
    m_endMs = startMs + lengthMs;

    const uint32_t rate = m_stream->getSampleRate();
    m_blockFrames = m_stream->getBlockFrames();
    const uint32_t blocks = m_stream->getBlockCount();
    m_buffer->setSampleRate(int32_t(rate));
    if (rate == 0 || m_blockFrames == 0 || blocks == 0) {
        // No time base or nothing to read: every fetch delivers null, and
        // nothing is divided by the missing rate or block size.
        m_dry = true;
        return;
    }
    // A block number from milliseconds as rate / (1000 x block frames)
    // rather than through the block's duration: exact for the usual rates,
    // so a start on a whole frame gives that frame.
    m_blocksPerMs = double(rate) / (1000.0 * double(m_blockFrames));
    double at = double(startMs) * m_blocksPerMs;
    if (!(at >= 0.0)) at = 0.0;
    const double first = std::floor(at);
    m_firstBlock = first < double(blocks) ? uint32_t(first) : blocks;
    if (m_firstBlock < blocks) m_frameOffset = uint32_t(double(m_blockFrames) * (at - first));
    m_stream->seekToBlock(m_firstBlock);
    m_buffer->resize(m_blockFrames);
}

bool LoopFetcher::fetch(const AudioWavePair*& piece)
{
    piece = nullptr;
    if (m_dry) return true;
    const double limit = std::min(double(m_stream->getBlockCount()), double(m_endMs) * m_blocksPerMs);
    const uint32_t readIndex = m_stream->getCurrentBlock();
    if (double(readIndex) > limit || m_startMs == m_endMs) return true;

    AudioWavePair& out = *m_buffer;
    // A short piece shrank the buffer; the stream writes a whole block.
    if (out.frames() < m_blockFrames && !out.resize(m_blockFrames)) return false;
    uint32_t got = m_stream->readBlock(out.left(), out.right());
    if (got > m_blockFrames) got = m_blockFrames;

    // Frames of this piece before its first: the cut at the end counts from
    // the start of the block, not from the start of the piece.
    uint32_t dropped = 0;
    if (m_frameOffset) {
        dropped = m_frameOffset;
        const uint32_t kept = got > dropped ? got - dropped : 0;
        if (kept) {
            std::memmove(out.left(), out.left() + dropped, size_t(kept) * sizeof(float));
            std::memmove(out.right(), out.right() + dropped, size_t(kept) * sizeof(float));
        }
        got = kept;
        m_frameOffset = 0;
    }
    out.resize(got);
    if (got == 0 && double(m_stream->getCurrentBlock()) <= limit) return true;

    // The block that holds the end: keep its frames before the end. The
    // block just read decides, not the position after it: when the end
    // falls on a block boundary (or the stream ends first) the last block
    // before it is whole, not cut to nothing.
    if (double(readIndex) >= std::floor(limit)) {
        const uint32_t endFrame = uint32_t(double(m_blockFrames) * (limit - std::floor(limit)));
        const uint32_t cut = endFrame > dropped ? endFrame - dropped : 0;
        if (cut < out.frames()) out.resize(cut);
    }
    piece = &out;
    return true;
}

bool WavePairPump::run(const Fetch& fetch, const Consume& consume)
{
    while (m_running.load(std::memory_order_relaxed)) {
        const AudioWavePair* piece = nullptr;
        if (!fetch(piece)) return false;
        if (!piece || piece->frames() == 0) return true;
        if (!consume(*piece)) return false;
    }
    return true;
}
