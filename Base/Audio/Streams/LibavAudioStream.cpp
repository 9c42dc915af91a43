#include "Base/Audio/Streams/LibavAudioStream.h"

#include "libs/gp/LibraryLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

LibavAudioStream::LibavAudioStream(uint32_t closedBlockFrames, SeekLog seekLog)
    : m_seekLog(seekLog), m_blockFrames(closedBlockFrames)
{
}

LibavAudioStream::~LibavAudioStream() = default;

void LibavAudioStream::beginReading(uint32_t blockFrames, uint32_t blockCount)
{
    m_sampleRate = m_reader.sampleRate();
    m_blockFrames = blockFrames;
    m_blockCount = blockCount;
    m_currentBlock = 0;
    m_origin = m_reader.firstSampleStart();
    dropSample();
    m_target = -1;
    m_backoff = 0;
    m_open = true;
}

void LibavAudioStream::close()
{
    dropSample();
    m_reader.close();
    m_open = false;
    m_blockCount = 0;
    m_currentBlock = 0;
    m_target = -1;
    m_backoff = 0;
}

void LibavAudioStream::dropSample()
{
    m_sample = {};
    m_offset = 0;
    m_unread = 0;
    m_gap = 0;
}

void LibavAudioStream::seekToBlock(uint32_t block)
{
    if (!m_open || block == m_currentBlock) return;
    dropSample();
    m_currentBlock = block;
    m_target = int64_t(block) * m_blockFrames;
    m_backoff = 0;
    // A failed request leaves nothing to fetch: the blocks are silent until
    // the next seek.
    m_reader.setRange(m_origin + m_target);
}

LibavAudioReader::Fetch LibavAudioStream::fetchSample(LibavAudioReader::Sample& sample)
{
    return m_reader.next(sample);
}

bool LibavAudioStream::fetchNext()
{
    for (;;) {
        LibavAudioReader::Sample sample;
        if (fetchSample(sample) != LibavAudioReader::Fetch::Sample) return false;
        int64_t skip = 0;
        if (m_target >= 0) {
            const int64_t d = m_target - (sample.start - m_origin);
            if (d < 0) {
                if (m_reader.rangeAtStart()) {
                    // Nothing earlier in the file: the frames before this
                    // sample have no sound.
                    m_gap = uint64_t(-d);
                } else {
                    m_backoff -= d;
                    if (m_seekLog == SeekLog::Trace) {
                        char text[96];
                        std::snprintf(text, sizeof text, "Seeked too far. Seeking backwards by %lld samples.",
                                      static_cast<long long>(m_backoff));
                        Hcy::GP::writeLibraryLog(Hcy::GP::kLogTrace, Hcy::GP::W(text));
                    }
                    if (!m_reader.setRange(m_origin + m_target - m_backoff)) return false;
                    continue;
                }
            } else if (d >= int64_t(sample.frames)) {
                if (m_seekLog == SeekLog::Trace)
                    Hcy::GP::writeLibraryLog(Hcy::GP::kLogTrace, Hcy::GP::W("Too many samples to skip. Need new block."));
                continue;
            } else {
                skip = d;
            }
            m_target = -1;
            m_backoff = 0;
        }
        m_sample = sample;
        m_offset = uint32_t(skip);
        m_unread = sample.frames - uint32_t(skip);
        return true;
    }
}

uint32_t LibavAudioStream::readBlock(float* left, float* right)
{
    if (!m_open) return 0;
    ++m_currentBlock;
    const bool copy = left && right;
    uint32_t filled = 0;
    while (filled < m_blockFrames) {
        if (m_gap > 0) {
            const uint32_t n = uint32_t(std::min<uint64_t>(m_gap, m_blockFrames - filled));
            if (copy) {
                std::fill(left + filled, left + filled + n, 0.0f);
                std::fill(right + filled, right + filled + n, 0.0f);
            }
            m_gap -= n;
            filled += n;
            continue;
        }
        if (m_unread == 0 && !fetchNext()) break;
        if (m_gap > 0) continue;
        const uint32_t n = std::min(m_unread, m_blockFrames - filled);
        if (copy) {
            std::memcpy(left + filled, m_sample.left + m_offset, n * sizeof(float));
            std::memcpy(right + filled, m_sample.right + m_offset, n * sizeof(float));
        }
        m_offset += n;
        m_unread -= n;
        filled += n;
    }
    if (copy && filled < m_blockFrames) {
        std::fill(left + filled, left + m_blockFrames, 0.0f);
        std::fill(right + filled, right + m_blockFrames, 0.0f);
    }
    return m_blockFrames;
}
