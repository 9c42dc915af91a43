#pragma once
// Decodes first-generation timecode media ("Vinyl 15 min", "Vinyl 10 min",
// "CD", the two 7-inch sides and the 2100 Hz "CD"): one carrier per channel
// a quarter cycle apart, one code per carrier cycle, the code's bit in the
// cycle's level. Per block it yields the speed (a multiple of normal, signed)
// and, where the medium's code is readable, the position in milliseconds of
// music from the end of the lead-in.
//
// States: 0 off, 1 waiting for a signal, 2 calibrating (from the first
// carrier cycle on), 3 calibrated (left only through enable). Calibration
// needs a position accepted on 32 agreeing bits followed by a run of 500
// codes; the levels then learnt scale the scope display. The timecode
// processor may force state 3 (with the failure flag), swap the channels or
// invert their polarity.
//
// Positions are codes of the medium's family (CodeFamily). At 45 rpm the
// media run 1.35 times as fast: codes per second, speed and milliseconds
// are then in music time.
//
// Construct, init and enable off the audio thread or between blocks;
// process and the readers run on the audio thread: no allocation, no lock.

#include "Base/Audio/Timecode/DustDetector.h"
#include "Base/Audio/Timecode/LegacyCarrierTracker.h"
#include "Base/Audio/Timecode/SpeedTracker.h"
#include "Base/Audio/Timecode/StableSpeedEstimator.h"
#include "Base/Audio/Timecode/TimeDecoder.h"
#include "Base/Audio/Timecode/TimecodeMedium.h"

#include <cstdint>
#include <memory>

class LegacyDecoder {
public:
    enum State : int32_t { Off = 0, Waiting = 1, Calibrating = 2, Calibrated = 3 };
    enum Flag : int32_t {
        CalibrationFailed = 1 << 0,
        LeftMissing = 1 << 1,  // the physical left channel
        RightMissing = 1 << 2, // the physical right channel
        ChannelsSwapped = 1 << 3,
        PolarityInverted = 1 << 4,
    };

    static constexpr float kFortyFiveFactor = 1.35f;
    static constexpr int32_t kCalibrationCheckLength = 32;
    static constexpr int32_t kDetectAfterRun = 199;
    static constexpr int32_t kCalibrateAfterRun = 499;
    static constexpr int32_t kZoneAfterRun = 49;
    static constexpr float kMinSearchSpeed = 0.64f;
    static constexpr float kMaxSearchSpeed = 2.0f;
    static constexpr float kLowInputRms = 0.0125f;
    static constexpr int32_t kValidBlock = 128;

    LegacyDecoder();

    void init(float sampleRate);
    void enable(bool on);
    // The channels arrive exchanged: the direction flips with them.
    void swapChannels();
    void setPolarityInverted(bool on);
    // Gives up calibrating (state 2 only): positions are no longer trusted,
    // speed and direction still are.
    void forceCalibrated();
    void setFortyFive(bool on);
    // Follows the "Deck.DustDetect.Show" setting.
    void setDustDetectorEnabled(bool on) { m_dust->setEnabled(on); }

    // One block of the input pair. outPositionMs is -1 unless a valid
    // position was read in the block; outSpeed is the block's mean speed.
    // True when the position is valid. Audio thread: no allocation, no lock.
    bool process(const float* left, const float* right, int32_t count, double& outPositionMs, float& outSpeed);

    // Bit 0 calibration failed, bits 1 and 2 the physical left and right
    // channel missing.
    int32_t statusBits() const;
    // A channel tracked but quieter than -38 dB (rms 0.0125).
    bool lowInput() const;
    // The scope's gains: the live gains, once calibrated at most 2.5 times
    // the calibrated level; halved.
    float scopeGainLeft() const;
    float scopeGainRight() const;
    // The last stable speed, held between stable windows.
    float stableSpeed() const { return m_stableSpeedValue; }
    float validRatio() const { return m_validRatio; }
    int32_t state() const { return m_state; }
    int32_t code() const { return m_code; }
    const TimecodeMedium& medium() const { return legacyMedia()[size_t(m_mediumIndex)]; }
    int32_t mediumIndex() const { return m_mediumIndex; }
    int32_t zone() const { return m_zone; }
    float dustLevel() const { return m_dust->level(); }
    bool calibratedEvent() const { return m_calibratedEvent; }
    void clearCalibratedEvent() { m_calibratedEvent = false; }
    bool positionValid() const { return m_positionValid; }
    double positionMs() const { return m_positionMs; }
    int32_t flags() const { return m_flags; }
    float speedFactor() const { return m_speedFactor; }
    float codesPerSecond() const { return m_codesPerSecond; }
    float calibratedLevelLeft() const { return m_calibratedLevelL; }
    float calibratedLevelRight() const { return m_calibratedLevelR; }
    float sampleRate() const { return m_sampleRate; }
    const LegacyCarrierTracker& tracker() const { return *m_tracker; }
    const Hcy::SCRATCH::LEGACY::TimeDecoder& timeDecoder() const { return m_timeDecoder; }

private:
    void selectMedium(int32_t index);
    void calibrate();

    float m_sampleRate = 44100.0f;
    float m_samplePeriod = 1.0f / 44100.0f;
    std::unique_ptr<LegacyCarrierTracker> m_tracker;
    Hcy::SCRATCH::LEGACY::TimeDecoder m_timeDecoder;
    std::unique_ptr<DustDetector> m_dust;
    float m_speedFactor = 1.0f;
    float m_codesPerSecond = 2000.0f;
    float m_calibratedLevelL = 1.0f, m_calibratedLevelR = 1.0f;
    bool m_calibratedEvent = false;
    bool m_positionValid = false;
    double m_positionMs = 0.0;
    int32_t m_code = -1;
    int32_t m_state = Off;
    int32_t m_zone = 0;
    float m_validRatio = 0.0f;
    float m_validSum = 0.0f;
    int32_t m_validCount = 0;
    int32_t m_mediumIndex = 0;
    float m_stableSpeedValue = 0.0f;
    StableSpeedEstimator m_stableSpeed;
    SpeedTracker m_validSmoother{3.0};
    SpeedTracker m_slowSpeedSmoother{3.0};
    float m_stableMs = 0.0f;
    int32_t m_flags = 0;
};
