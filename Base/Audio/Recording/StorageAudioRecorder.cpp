#include "Base/Audio/Recording/StorageAudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Base/Utils/Log.h"
#include "libs/ab/AudioBlock.h"
#include "libs/media/AudioEncoderStream.h"

StorageAudioRecorder::StorageAudioRecorder() : m_chunkBlock(std::make_unique<Hcy::AB::AudioBlock>(2)) {}

StorageAudioRecorder::~StorageAudioRecorder()
{
    StorageAudioRecorder::unprepare();
}

bool StorageAudioRecorder::sizeBuffers()
{
    const uint32_t in = inputRate();
    const uint32_t out = outputRate();
    if (in == 0 || out == 0) return false;
    const auto converted = uint32_t(std::ceil(double(out) / double(in) * double(kRingFrames)));
    if (!m_staging.setRateAndResize(kStagingFrames, int32_t(in)) ||
        !m_converted.setRateAndResize(converted, int32_t(out)))
        return false;
    // The resampler's step: input frames per output frame in 16.16.
    const uint32_t step = uint32_t((uint64_t(in) << 16) / out);
    m_leftState.reset();
    m_rightState.reset();
    m_leftState.setStep(step);
    m_rightState.setStep(step);
    m_carry.store(0, std::memory_order_relaxed);
    return true;
}

bool StorageAudioRecorder::prepare(uint32_t inputRate)
{
    if (inputRate == 0) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    m_inputRate.store(inputRate, std::memory_order_relaxed);
    prepareRing();
    // A running broadcast goes on at the new input rate in buffers sized
    // for it; otherwise they are made by the next start.
    if (!isRunning()) {
        releaseBuffers();
        return true;
    }
    const bool sized = sizeBuffers() && makeRing(outputRate());
    if (!sized) releaseBuffers();
    return sized;
}

void StorageAudioRecorder::releaseBuffers()
{
    releaseRing();
    m_staging.resize(0);
    m_converted.resize(0);
}

bool StorageAudioRecorder::setOutputRate(uint32_t rate)
{
    if (rate == 0 || isRunning()) return false;
    // A block that saw the recorder running before its stop may still be
    // converting into the buffers resized here.
    waitForPush();
    std::lock_guard<std::mutex> hold(m_lock);
    m_outputRate.store(rate, std::memory_order_relaxed);
    // Not running: the buffers of the old rate go; the start makes new ones.
    releaseBuffers();
    return true;
}

void StorageAudioRecorder::unprepare()
{
    if (!isPrepared()) return;
    stop();
    waitForPush();
    std::lock_guard<std::mutex> hold(m_lock);
    releaseBuffers();
    freeRing();
}

bool StorageAudioRecorder::start()
{
    if (isRunning()) stop();
    if (!isPrepared()) {
        // No engine rate yet (the audio device did not open): nothing to
        // feed the stream from.
        writeLog(kLogError, std::string_view("StorageAudioRecorder - the audio engine has not started: broadcast not started"));
        return false;
    }
    writeLog(kLogInfo, std::string_view("Starting broadcast."));
    // Blocks from the last run may still be adding to frames pushed; the
    // reset comes after them.
    waitForPush();
    {
        // The ring and the conversion buffers are made here, before the
        // audio thread may push: the first block after the start goes out.
        std::lock_guard<std::mutex> hold(m_lock);
        if (!holdsRing() || m_converted.sampleRate() != int32_t(outputRate()) ||
            m_staging.sampleRate() != int32_t(inputRate())) {
            const bool sized = sizeBuffers() && makeRing(outputRate());
            if (!sized) {
                releaseBuffers();
                writeLog(kLogError, std::string_view("StorageAudioRecorder - no memory for the broadcast's buffers: not started"));
                return false;
            }
        }
    }
    resetCounters();
    m_leftState.clearHistory();
    m_rightState.clearHistory();
    m_carry.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_writing = true;
    }
    m_running.store(true, std::memory_order_seq_cst);
    return true;
}

void StorageAudioRecorder::stop()
{
    if (!isRunning()) return;
    writeLog(kLogInfo, std::string_view("Stopping broadcast."));
    m_running.store(false, std::memory_order_seq_cst);
    // A block that saw the broadcast running may still be converting into
    // the buffers; blocks from now on see it stopped.
    waitForPush();
    std::lock_guard<std::mutex> hold(m_lock);
    m_writing = false;
    // Nothing more goes out of them (a stopped broadcast hands the recorder
    // thread nothing): they are made again by the next start.
    releaseBuffers();
}

void StorageAudioRecorder::setTarget(Hcy::MEDIA::AudioEncoderStream* target)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_target = target;
}

// ---- audio thread ----

uint32_t StorageAudioRecorder::convert(const float* left, const float* right, uint32_t frames)
{
    uint32_t carry = m_carry.load(std::memory_order_relaxed);
    // The staging buffer holds the carry and the block; a block longer than
    // it keeps its newest frames.
    if (frames > kStagingFrames - carry) {
        const uint32_t keep = kStagingFrames - carry;
        left += frames - keep;
        right += frames - keep;
        frames = keep;
    }
    std::memcpy(m_staging.left() + carry, left, frames * sizeof(float));
    std::memcpy(m_staging.right() + carry, right, frames * sizeof(float));
    const uint32_t available = carry + frames;
    ResampleRange range;
    range.outputCount = std::min(m_leftState.outputFramesFor(available), m_converted.frames());
    const uint32_t made = m_converted.resample(range, m_staging.left(), m_leftState, m_staging.right(), m_rightState);
    const uint32_t consumed = std::min(range.inputIndex, available);
    carry = available - consumed;
    if (carry > 0) {
        std::memmove(m_staging.left(), m_staging.left() + consumed, carry * sizeof(float));
        std::memmove(m_staging.right(), m_staging.right() + consumed, carry * sizeof(float));
    }
    m_carry.store(carry, std::memory_order_relaxed);
    return made;
}

bool StorageAudioRecorder::push(const AudioWavePair& block)
{
    if (!beginPush(m_running)) return false;
    if (inputRate() == outputRate()) {
        writeFrames(block.left(), block.right(), block.frames());
    } else {
        const uint32_t made = convert(block.left(), block.right(), block.frames());
        writeFrames(m_converted.left(), m_converted.right(), made);
    }
    endPush();
    return true;
}

// ---- recorder thread ----

bool StorageAudioRecorder::process()
{
    if (!isPrepared()) return false;
    DrainResult drained;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_writing || !m_target) return true;
        drained = drainChunks([this](const AudioWavePair& chunk) {
            if (!isRunning()) return ChunkResult::Hold;
            float* channels[2] = {const_cast<float*>(chunk.left()), const_cast<float*>(chunk.right())};
            uint32_t offset = 0;
            // Until the target has taken the chunk or takes nothing more; a
            // live stream drops what it cannot take now.
            while (offset < chunk.frames()) {
                float* rest[2] = {channels[0] + offset, channels[1] + offset};
                m_chunkBlock->bindBuffers(2, chunk.frames() - offset, rest, false);
                const uint32_t taken = m_target->encode(*m_chunkBlock);
                if (taken == 0) break;
                offset += taken;
            }
            return ChunkResult::Taken;
        });
    }
    if (drained.dropped)
        writeLog(kLogWarning, "StorageAudioRecorder - the broadcast fell behind: " + std::to_string(drained.dropped) +
                                  " frames skipped to the newest audio");
    return true;
}

uint64_t StorageAudioRecorder::bytesWritten() const
{
    if (!m_target) return 0;
    const auto& format = m_target->format();
    return framesPushed() * ((uint64_t(format.bitsPerSample) + 7) / 8) * format.channels;
}

uint64_t StorageAudioRecorder::secondsWritten() const
{
    const uint32_t rate = outputRate();
    return uint64_t(double(framesPushed()) / double(rate ? rate : 1) + 0.5);
}
