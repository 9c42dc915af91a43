#pragma once
// Decodes second-generation timecode media ("Vinyl Gen2 (10m)", "Vinyl Gen2
// (15m)", "CD Gen2"): a carrier (2500 Hz vinyl, 3000 Hz CD) on both channels,
// the right a quarter cycle from the left, so the pair turns one way forwards
// and the other backwards; below it on both channels a code tone at the
// medium's codes per second whose steepest slope in each period carries one
// bit of the medium's position code. Speed and direction come from a
// phase-locked loop on the carrier; the position from the code bits, read by
// a peak detector and one bit clock per channel into a PositionCodeDecoder.
//
// Per block it yields the speed (a multiple of normal, signed, in music time
// at 45 rpm) and, where the code is readable, the position in milliseconds
// of music from the end of the lead-in.
//
// States: 0 off, 1 waiting, 2 calibrating (signal on both channels),
// 3 calibrated (left only through enable). Calibration needs a position on
// 32 agreeing bits and a run of 90 codes; the levels then learnt set the
// signal threshold and the gains. The timecode processor may force state 3
// (with the failure flag), swap the channels or invert their polarity.
//
// Construct off the audio thread (the code families and the position
// decoder are built then). init, enable and setMedium between blocks;
// process and the readers on the audio thread: no allocation, no lock. The
// four scope buffers are single bytes the GUI reads while process writes
// them (relaxed atomics): a frame may mix two blocks.

#include "Base/Audio/Timecode/DustDetector.h"
#include "Base/Audio/Timecode/PositionCodeDecoder.h"
#include "Base/Audio/Timecode/SpeedTracker.h"
#include "Base/Audio/Timecode/StableSpeedEstimator.h"
#include "Base/Audio/Timecode/TimecodeFilters.h"
#include "Base/Audio/Timecode/TimecodeMedium.h"

#include <atomic>
#include <cmath>
#include <cstdint>

class Gen2Decoder {
public:
    enum State : int32_t { Off = 0, Waiting = 1, Calibrating = 2, Calibrated = 3 };
    enum Flag : int32_t {
        CalibrationFailed = 1 << 0,
        LeftMissing = 1 << 1,  // the physical left channel
        RightMissing = 1 << 2, // the physical right channel
        ChannelsSwapped = 1 << 3,
        PolarityInverted = 1 << 4,
    };

    static constexpr int32_t kScopeSize = 8192;
    static constexpr float kFortyFiveFactor = 1.35f;
    static constexpr float kInverseFortyFive = 0.7407407f;
    static constexpr float kWaitingThreshold = 5e-5f;
    static constexpr float kEnabledThreshold = 0.0005f;
    static constexpr float kMinGain = 1.0f;
    static constexpr float kMaxGain = 60.0f;
    static constexpr int32_t kCalibratedCheckLength = 12;
    static constexpr int32_t kCalibrationCheckLength = 32;
    static constexpr int32_t kCalibrateAfterRun = 89;
    static constexpr int32_t kDetectAfterRun = 199;
    // How far the medium has moved on, in the direction of play, when the
    // bit of a code is decided (see process).
    static constexpr int32_t kReadingLagCodes = 2;
    static constexpr float kMinSearchSpeed = 0.64f;
    static constexpr float kMaxSearchSpeed = 2.0f;
    static constexpr float kMaxCarrierSpeedHz = 21000.0f;
    static constexpr float kLoopLimitHz = 17000.0f;
    static constexpr int32_t kValidBlock = 128;
    static constexpr int32_t kPickerRing = 8;

    explicit Gen2Decoder(int32_t id = 0);

    void init(float sampleRate);
    void enable(bool on);
    // Index 0..3 of gen2Media(); larger indexes are ignored.
    void setMedium(int32_t index);
    void reset();
    void swapChannels();
    // Gives up calibrating (state 2 only): positions are no longer trusted,
    // speed and direction still are.
    void forceCalibrated();
    void setFortyFive(bool on);
    void setPolarityInverted(bool on);
    // Follows the "Deck.DustDetect.Show" setting.
    void setDustDetectorEnabled(bool on) { m_dust.setEnabled(on); }
    void setScopeEnabled(bool on) { m_scopeEnabled = on; }
    // The scope's write position; the processor keeps it shared with its own.
    void setScopeIndex(int32_t index) { m_scopeIndex = index & (kScopeSize - 1); }

    // One block. outPositionMs is -1 unless a valid position was read in the
    // block; outSpeed is the block's mean speed, exactly 0 below 0.01. True
    // when a valid absolute position was established in this block.
    // Audio thread: no allocation, no lock.
    bool process(const float* left, const float* right, int32_t count, double& outPositionMs, float& outSpeed);

    // Bit 0 calibration failed, bits 1 and 2 the physical left and right
    // channel missing.
    int32_t statusBits() const;
    // The last stable speed, in music time, held between stable windows.
    float stableSpeed() const { return m_stableSpeedValue; }
    bool lowInput() const { return m_lowInput; }
    float dustLevel() const { return m_dust.level(); }
    int32_t state() const { return m_state.load(std::memory_order_relaxed); }
    int32_t code() const { return m_code; }
    const TimecodeMedium& medium() const { return gen2Media()[size_t(mediumIndex())]; }
    int32_t mediumIndex() const { return m_mediumIndex.load(std::memory_order_relaxed); }
    int32_t zone() const { return m_zone; }
    float validRatio() const { return m_validRatio; }
    float speedFactor() const { return m_speedFactor; }
    float calibratedGainLeft() const { return m_calibratedGainL; }
    float calibratedGainRight() const { return m_calibratedGainR; }
    int32_t scopeIndex() const { return m_scopeIndex; }
    int32_t id() const { return m_id; }

    // Also read by the processor and the tests.
    bool calibratedEvent() const { return m_calibratedEvent; }
    void clearCalibratedEvent() { m_calibratedEvent = false; }
    int32_t flags() const { return m_flags; }
    bool positionValid() const { return m_positionValid; }
    double positionMs() const { return m_positionMs; }
    float gainLeft() const { return m_gainL; }
    float gainRight() const { return m_gainR; }
    // The smoothed gains applied to the signal (0 for a missing channel).
    float appliedGainLeft() const { return m_appliedGain.y1[0]; }
    float appliedGainRight() const { return m_appliedGain.y1[1]; }
    float signalThreshold() const { return m_signalThreshold; }
    float carrierHz() const { return m_carrierHz; }
    float codesPerSecond() const { return m_codesPerSecond; }
    float maxSpeed() const { return m_maxSpeed; }
    float sampleRate() const { return m_sampleRate; }
    float speed() const { return m_speedSmoother.output(); }
    bool present() const { return m_present; }
    const PositionCodeDecoder& positionDecoder() const { return m_positionDecoder; }
    // Scope buffer 0..3: carrier left, carrier right, code left, code right.
    const std::atomic<int8_t>* scope(int32_t buffer) const { return m_scope[buffer]; }

    // The parts of process, public so that tests can check each on its own.

    // Two one-pole low-passes at 100 Hz in series, states within
    // +-limit: the decoder's speed.
    struct SpeedSmoother {
        TimecodeFilters::OnePole first, second;
        float limit = 6.0f;
        void design(float rate);
        float step(float x);
        float output() const { return second.y1; }
        void fill(float v)
        {
            first.fill(v);
            second.fill(v);
        }
    };

    // Four lanes: 0 and 1 on the carrier pair, 2 and 3 on the code pair;
    // the pair's lanes run a quarter cycle apart.
    struct PhaseLockedLoop {
        float phase[2] = {};      // cycles, carrier and code
        float frequency[2] = {};  // Hz
        float integrator[2] = {};
        TimecodeFilters::OnePole smoothA[2], smoothB[2];
        float nominal = 2000.0f;
        float samplePeriod = 1.0f / 44100.0f;
        void design(float rate);
        void restart(int32_t pair, float hz);
        void reset();
        // Returns nothing; read carrierHz() and codeHz() after.
        void step(float carrierL, float carrierR, float codeL, float codeR);
        float carrierOut() const { return smoothB[0].y1; }
        float codeOut() const { return smoothB[1].y1; }
        static float sineHalfTurn(float t); // sin(2 pi t) for t in [-0.5, 0.5], polynomial
        // The same on four lanes at once, lane for lane the same result.
        static TimecodeFilters::Lanes sineHalfTurn4(TimecodeFilters::Lanes t);
    };

    // Counts the pair's steps round the eight octants of the plane.
    struct OctantTracker {
        TimecodeFilters::Butterworth2 filterX, filterY;
        float octantTime = 1.0f / 20000.0f;
        float samplePeriod = 1.0f / 44100.0f;
        float timeInOctant = 0.0f;
        int32_t octant = 1;
        int32_t lastStep = 1;
        int32_t run = 0;
        void design(float lowPassHz, float rate);
        void reset();
        int32_t step(float x, float y, float speed) { return count(filterX.step(x), filterY.step(y), speed); }
        // The same on a pair already low-passed (the decoder filters both
        // trackers' pairs in one four-lane step).
        int32_t count(float x, float y, float speed);
        static int32_t octantOf(float x, float y);
    };

    // Reports each peak rint(0.0003 x rate) samples after it occurred,
    // unless a larger one came within the spacing.
    struct PeakPicker {
        struct Entry {
            float value = 0.0f;
            int64_t at = -1;
            bool discarded = true;
        };
        Entry ring[kPickerRing];
        int32_t newest = 0;
        int32_t live = 0; // entries neither reported nor discarded
        int64_t now = 0;
        int32_t delay = 13;
        void reset();
        // A peak that occurred on the previous sample (or none); true when one
        // is reported now, with its value.
        bool step(bool peak, float peakValue, int32_t spacing, float& reported);
    };

    struct BitClock {
        float phase = 0.0f;
        float sincePeak = 0.0f;
        float newestPeak = 0.0f;
        float fallbackPeak = 0.0f;
        void reset() { phase = sincePeak = newestPeak = fallbackPeak = 0.0f; }
        void pull() { phase = 0.9f * std::rint(phase) + 0.1f * phase; }
        // True when a bit is emitted; its peak value in bitPeak.
        bool step(float increment, bool peak, float peakValue, float& bitPeak);
    };

    // Spacing of the peak pickers at speed a: rint(0.4 x rate / (codes per
    // second x a)), at least 1 and bounded where a is 0.
    static int32_t pickerSpacing(float rate, float codesPerSecond, float a);

private:
    void selectMedium(int32_t index);
    void designForRate();
    void calibrate(float a);
    void resetPeakDetector();
    void pushBit(int32_t stream, float peakValue, float& v, bool& dir, float a, bool& advanced);

    int32_t m_id;
    bool m_initialized = false;
    float m_sampleRate = 44100.0f;
    float m_samplePeriod = 1.0f / 44100.0f;
    float m_codesPerSecond = 1000.0f;
    float m_carrierHz = 2500.0f;
    float m_maxSpeed = kMaxCarrierSpeedHz / 2500.0f;
    float m_signalThreshold = kWaitingThreshold;
    float m_gainL = 1.0f, m_gainR = 1.0f;
    float m_invRmsL = 1.0f, m_invRmsR = 1.0f;
    bool m_lowInput = false;
    float m_calibratedGainL = kMaxGain, m_calibratedGainR = kMaxGain;
    bool m_leftMissing = false, m_rightMissing = false;
    int32_t m_octantCount = 0;
    bool m_oneChannelMoving = false;
    float m_speedFactor = 1.0f, m_invSpeedFactor = 1.0f;
    float m_validRatio = 0.0f;
    float m_validSum = 0.0f;
    int32_t m_validCount = 0;
    bool m_vinylFilters = true;
    float m_rawSpeed = 0.0f;
    bool m_moving = false;
    float m_presenceL = 0.0f, m_presenceR = 0.0f;
    bool m_hadSignal = true;
    bool m_positionValid = false;
    bool m_present = false;
    double m_positionMs = 0.0;
    int32_t m_code = -1;
    bool m_calibratedEvent = false;
    std::atomic<int32_t> m_state{Off};
    int32_t m_flags = 0;
    int32_t m_zone = 0;
    std::atomic<int32_t> m_mediumIndex{0};
    bool m_scopeEnabled = false;
    int32_t m_scopeIndex = 0;
    std::atomic<int8_t> m_scope[4][kScopeSize];

    SpeedSmoother m_speedSmoother;
    PhaseLockedLoop m_loop;
    OctantTracker m_carrierTracker, m_codeTracker;
    TimecodeFilters::FourLaneBiquad m_octantFilters; // carrier pair at 200 Hz, code pair at 2000 Hz
    TimecodeFilters::FourLaneBiquad m_peakLowPass; // lanes 0, 1: differentiated code
    TimecodeFilters::PreciseLow2 m_peakThreshold;
    float m_codeLast[2] = {};
    float m_peakPrev[2] = {}, m_peakPrev2[2] = {};
    PeakPicker m_pickers[2];
    BitClock m_clocks[2];
    PositionCodeDecoder m_positionDecoder;
    DustDetector m_dust;
    TimecodeFilters::FourLaneLow4 m_codeLowPass;      // lanes 0, 1
    TimecodeFilters::FourLaneBiquad m_carrierHighPass; // lanes 0, 1
    TimecodeFilters::FourLaneBiquad m_bandHighPass;
    TimecodeFilters::FourLaneBiquad m_inputHighPass;
    TimecodeFilters::FourLaneOnePole m_levelMeters;
    TimecodeFilters::FourLaneOnePole m_appliedGain;    // lanes 0, 1; lane 2 the presence mean
    TimecodeFilters::FourLaneLow4 m_amplitude;         // lanes 0, 1
    float m_cutoffs[4] = {-1.0f, -1.0f, -1.0f, -1.0f}; // code, carrier, band, peak: as last designed
    int64_t m_samplesWithSignal = 0;
    SpeedTracker m_validSmoother{3.0};
    SpeedTracker m_slowSpeedSmoother{3.0};
    StableSpeedEstimator m_stableSpeed;
    float m_stableSpeedValue = 0.0f;
    float m_stableMs = 0.0f;
};

inline float Gen2Decoder::PhaseLockedLoop::sineHalfTurn(float t)
{
    // Folded onto [-0.25, 0.25] (sin(pi - x) = sin x), then an odd
    // polynomial of degree 9: within 4e-6 of the sine.
    if (t > 0.25f) t = 0.5f - t;
    else if (t < -0.25f) t = -0.5f - t;
    const float x = t * 6.28318531f;
    const float x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f)))));
}

inline TimecodeFilters::Lanes Gen2Decoder::PhaseLockedLoop::sineHalfTurn4(TimecodeFilters::Lanes t)
{
    using TimecodeFilters::select;
    // Folded without a branch: the fold changes every quarter cycle, which
    // no branch predictor follows.
    t = select(t > 0.25f, 0.5f - t, select(t < -0.25f, -0.5f - t, t));
    const TimecodeFilters::Lanes x = t * 6.28318531f;
    const TimecodeFilters::Lanes x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f)))));
}
