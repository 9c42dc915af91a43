#pragma once
// A recorder that feeds the engine's record bus to an encoder stream: the
// audio thread converts every engine block to the output rate and puts it
// into the recorders' ring (RecorderRing.h); the recorder thread hands the
// ring on in chunks of 4096 frames to the target's encode. The broadcast
// recorder (BroadcastStorageAudioRecorder.h) is its one use.
//
//     recorder.prepare(48000);               // engine restart (nothing made)
//     recorder.setOutputRate(44100);         // before a start, not running
//     recorder.setTarget(&encoder);
//     recorder.start();                      // buffers made, "Starting broadcast."
//     recorder.push(recordBus);              // every engine block
//     recorder.process();                    // every 50 ms
//     recorder.stop();                       // "Stopping broadcast.", buffers freed
//
// Memory: the ring and the conversion buffers (3 MB at 44.1 kHz) exist only
// while a broadcast runs: the start makes them on its own thread before the
// audio thread may push, the stop frees them once no block pushes.
//
// Rate conversion: the 8-tap resampler of the block reader (ScaleFreqData)
// at the step input rate / output rate in 16.16; what a block leaves over
// (the carry) is converted with the next one, so 48 kHz into a 44.1 kHz ring
// adds 44100/48000 of each block on average. Equal rates copy.
//
// A target that takes fewer frames than offered drops the rest: a live
// stream goes on with the newest audio rather than fall behind. A recorder
// thread that falls more than the ring behind skips to the newest audio
// with a WARNING naming the frames skipped.
//
// Threads: push on the audio thread (no allocation, lock or system call);
// process on the recorder thread; the rest on the GUI thread (prepare and
// unprepare with block processing suspended). stop clears writing under
// the lock, so process never feeds a target that is being deleted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Base/Audio/Recording/RecorderRing.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/ScaleFreqData.h"

namespace Hcy::AB {
class AudioBlock;
}
namespace Hcy::MEDIA {
class AudioEncoderStream;
}

class StorageAudioRecorder : public RecorderRing {
public:
    // Input frames the staging buffer holds: a ring's worth and a margin
    // for the carry.
    static constexpr uint32_t kStagingFrames = 131080;

    StorageAudioRecorder();
    virtual ~StorageAudioRecorder();

    // The engine's rate. A running broadcast's ring (at the output rate)
    // and conversion buffers are sized for it; otherwise nothing is made.
    // False when they cannot be allocated.
    virtual bool prepare(uint32_t inputRate);
    // Stops and frees the buffers.
    virtual void unprepare();
    // The rate of the ring and the target. Not while running (a start
    // follows it).
    bool setOutputRate(uint32_t rate);
    // Stops first when running; makes the buffers, resets the counters and
    // the conversion; "Starting broadcast.". False, with an ERROR, before
    // prepare or when the buffers cannot be made.
    virtual bool start();
    // "Stopping broadcast." and the buffers freed when running.
    virtual void stop();
    // The encoder the chunks go to (not owned); set while writing is off.
    void setTarget(Hcy::MEDIA::AudioEncoderStream* target);
    Hcy::MEDIA::AudioEncoderStream* target() const { return m_target; }

    // Audio thread: no allocation, lock or system call. Nothing unless
    // running.
    bool push(const AudioWavePair& block);
    // Recorder thread. False when not prepared.
    virtual bool process();

    // Bytes of 16-bit stereo the frames pushed make; 0 without a target.
    uint64_t bytesWritten() const;
    // Seconds pushed at the output rate, rounded.
    uint64_t secondsWritten() const;

    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    uint32_t inputRate() const { return m_inputRate.load(std::memory_order_relaxed); }
    uint32_t outputRate() const { return m_outputRate.load(std::memory_order_relaxed); }
    // Input frames left over for the next block (audio thread's; tests).
    uint32_t carry() const { return m_carry.load(std::memory_order_relaxed); }

private:
    bool sizeBuffers();
    // Frees the ring and the conversion buffers (no block pushes).
    void releaseBuffers();
    // Audio thread: converts `frames` input frames (after the carry) into
    // m_converted; the frames made.
    uint32_t convert(const float* left, const float* right, uint32_t frames);

    std::atomic<bool> m_running{false};
    bool m_writing = false; // m_lock
    std::atomic<uint32_t> m_inputRate{44100};
    std::atomic<uint32_t> m_outputRate{44100};
    Hcy::MEDIA::AudioEncoderStream* m_target = nullptr; // m_lock while writing
    std::mutex m_lock;
    std::atomic<uint32_t> m_carry{0};
    AudioWavePair m_staging;
    AudioWavePair m_converted;
    ScaleFreqData m_leftState;
    ScaleFreqData m_rightState;
    std::unique_ptr<Hcy::AB::AudioBlock> m_chunkBlock; // the ring's chunk as an audio block, m_lock
};
