#include "Base/Audio/Streams/LibavAudioStream.h"

#include "libs/gp/LibraryLog.h"
#include "libs/media/SampleBound.h"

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
    m_position = 0;
    dropSample();
    m_target = -1;
    m_backoff = 0;
    m_ended = false;
    m_soundEnd = 0;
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
    m_ended = false;
    m_soundEnd = 0;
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
    m_position = m_target;
    m_backoff = 0;
    m_ended = false;
    m_sampleSinceRange = false;
    m_endBackoffs = 0;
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
        const LibavAudioReader::Fetch fetched = fetchSample(sample);
        if (fetched == LibavAudioReader::Fetch::End) {
            // A seek that found nothing at all landed past the last packet
            // (ASF's index near the end of a file does that) or aimed past
            // the sound of a file cut short: it starts again earlier,
            // twice as far each time, a bounded number of times.
            if (m_target >= 0 && !m_sampleSinceRange && !m_reader.rangeAtStart() && m_endBackoffs < kEndBackoffs) {
                ++m_endBackoffs;
                m_backoff = std::max<int64_t>(2 * m_backoff, 2 * m_reader.longestSampleFrames());
                logBackoff();
                if (m_reader.setRange(m_origin + m_target - m_backoff)) continue;
            }
            m_ended = true;
            m_soundEnd = endOfSound(m_position);
            return false;
        }
        if (fetched != LibavAudioReader::Fetch::Sample) return false;
        m_sampleSinceRange = true;
        const int64_t start = sample.start - m_origin;
        if (m_target >= 0) {
            const int64_t d = m_target - start;
            // Landed too far, with something earlier to be had: start again
            // earlier by all the overshoot so far.
            if (d < 0 && !m_reader.rangeAtStart()) {
                m_backoff -= d;
                logBackoff();
                if (!m_reader.setRange(m_origin + m_target - m_backoff)) return false;
                m_sampleSinceRange = false;
                continue;
            }
            if (d >= int64_t(sample.frames)) {
                if (m_seekLog == SeekLog::Trace)
                    Hcy::GP::writeLibraryLog(Hcy::GP::kLogTrace, Hcy::GP::W("Too many samples to skip. Need new block."));
                continue;
            }
            m_target = -1;
            m_backoff = 0;
        }
        // The sample goes where its time stamp puts it: a packet the decoder
        // lost leaves silence in its place instead of pulling the rest of
        // the track earlier, and the frames before a sample that starts late
        // are silent.
        const int64_t behind = m_position - start;
        if (behind >= int64_t(sample.frames)) continue;
        // A sample that would start late past the announced length carries
        // a damaged time stamp (one flipped bit of a packet's presentation
        // time puts it minutes on): placed there it would fill everything
        // up to it with silence, far past the track's end, and leave every
        // later packet behind it. It is skipped; samples that follow on
        // without a gap still play past that length.
        if (behind < 0 && start > int64_t(m_blockCount) * m_blockFrames + soundEndSlack()) continue;
        m_sample = sample;
        m_offset = uint32_t(std::max<int64_t>(0, behind));
        m_unread = sample.frames - m_offset;
        m_gap = uint64_t(std::max<int64_t>(0, -behind));
        return true;
    }
}

void LibavAudioStream::logBackoff() const
{
    if (m_seekLog != SeekLog::Trace) return;
    char text[96];
    std::snprintf(text, sizeof text, "Seeked too far. Seeking backwards by %lld samples.",
                  static_cast<long long>(m_backoff));
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogTrace, Hcy::GP::W(text));
}

int64_t LibavAudioStream::endOfSound(int64_t frame) const
{
    const int64_t announced = int64_t(m_blockCount) * m_blockFrames;
    return frame < announced && announced - frame <= soundEndSlack() ? announced : frame;
}

int64_t LibavAudioStream::soundEndSlack() const
{
    return m_reader.longestSampleFrames() + m_sampleRate / 200;
}

uint32_t LibavAudioStream::readBlock(float* left, float* right)
{
    if (!m_open) return 0;
    ++m_currentBlock;
    const bool copy = left && right;
    const int64_t blockStart = m_position;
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
            m_position += n;
            continue;
        }
        if (m_unread == 0 && (m_ended || !fetchNext())) break;
        if (m_gap > 0) continue;
        const uint32_t n = std::min(m_unread, m_blockFrames - filled);
        if (copy) {
            // A damaged AAC or WMA frame decodes to values far past full
            // scale (10 and more seen): held to the decoders' common bound,
            // a non-finite value silenced, as every other decoder does.
            for (uint32_t i = 0; i < n; ++i) {
                left[filled + i] = Hcy::MEDIA::boundSample(m_sample.left[m_offset + i]);
                right[filled + i] = Hcy::MEDIA::boundSample(m_sample.right[m_offset + i]);
            }
        }
        m_offset += n;
        m_unread -= n;
        filled += n;
        m_position += n;
    }
    if (copy && filled < m_blockFrames) {
        std::fill(left + filled, left + m_blockFrames, 0.0f);
        std::fill(right + filled, right + m_blockFrames, 0.0f);
    }
    m_position += m_blockFrames - filled;
    if (!m_ended) return m_blockFrames;
    return uint32_t(std::clamp<int64_t>(m_soundEnd - blockStart, 0, m_blockFrames));
}
