#pragma once
// State of one channel of the block resampler: a 16.16 fixed-point read
// position and the eight most recent input samples, which feed an 8-tap
// polynomial interpolator. The resampling itself is AudioWavePair::resample;
// two states (left and right) advance together, the left one leading.
//
// The interpolator lies four input frames behind the newest sample: at a
// step of exactly one frame the output is the input four frames late.
//
// Threads: a value; the audio thread resamples with it (no allocation, no
// lock), its owner sets it up outside the audio thread.

#include <cstdint>

#include "libs/dsp/SIMDAligned.h"

class ScaleFreqData : public Hcy::DSP::SIMDAligned {
public:
    static constexpr uint32_t kUnity = 0x10000;      // one input frame per output frame
    static constexpr uint32_t kFractionMask = 0xFFFF;
    // A step above this would let phase + step wrap the 32-bit phase.
    static constexpr uint32_t kMaxStep = 0xFFFF0000u;

    ScaleFreqData() { reset(); }

    // Phase 0, step 1.0, history silent.
    void reset();
    // Zeroes the history and the phase; the step stays.
    void clearHistory();

    uint32_t phase() const { return m_phase; }
    uint32_t step() const { return m_step; }
    // Only the fraction below one frame is kept.
    void setPhase(uint32_t phase) { m_phase = phase & kFractionMask; }
    // Kept within 1 .. kMaxStep: a step of 0 would never consume input, so
    // outputFramesFor could never reach its count.
    void setStep(uint32_t step);
    // Input frames per output frame as a real number: its integer 16.16
    // form, within 1 .. kMaxStep (NaN and anything below 1/65536 give 1).
    void setStepFromRatio(double inputFramesPerOutputFrame);

    // Input frames that n output frames consume from the current phase.
    // The state is not changed. Saturates at UINT32_MAX. Audio thread.
    uint32_t inputFramesFor(uint32_t outputFrames) const;
    // Output frames that consume `inputFrames` input frames: the first
    // count (at least 1) whose input reaches `inputFrames`, one less when
    // that count overshoots it. Saturates at UINT32_MAX. Audio thread.
    uint32_t outputFramesFor(uint32_t inputFrames) const;

    // The eight interpolator weights at u = 1 - phase / 65536: the first
    // four for the newest four samples (newest first), the last four for
    // the next older four. u = 0 picks the fourth newest sample, u = 1 the
    // fifth newest.
    static void weights(float u, float out[8]);

    // Newest first.
    const float* history() const { return m_history; }

private:
    friend class AudioWavePair;

    // Produces `count` frames of both channels into outLeft / outRight,
    // reading input from inLeft / inRight at inputIndex (advanced by the
    // frames consumed). The left state leads; the right one takes its phase
    // afterwards. Audio thread: no allocation, no lock.
    static void run(const float* inLeft, ScaleFreqData& left, const float* inRight, ScaleFreqData& right,
                    float* outLeft, float* outRight, uint32_t count, uint32_t& inputIndex);

    uint32_t m_phase = 0;
    uint32_t m_step = kUnity;
    // [0..3] the newest four samples (newest first), [4..7] the next older four.
    alignas(16) float m_history[8] = {};
};
