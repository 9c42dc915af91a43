#pragma once
// Follows the carrier of a first-generation timecode medium: one tone per
// channel, a quarter cycle apart, one code per cycle. A phase-locked loop
// locks a reference cosine and sine to the pair; its frequency (in Hz, signed
// by the direction the pair turns) is the speed, and the pair demodulated
// against the reference gives each half cycle's amplitude, from which the
// time decoder reads the cycle's bit.
//
// Stages per sample: DC removal (off for CDs), power and presence, octant
// counting until the pair has turned 20 octants one way (then the loop
// starts), per-channel levels and gains (a channel far quieter than the
// other is missing and gets gain 0), the loop itself, and the half-cycle
// amplitudes. Above 9000 Hz the loop demodulates a band-passed pair.
//
// Owned by the legacy decoder. setRate and reset run off the audio thread or
// between blocks; step runs on the audio thread: no allocation, no lock.

#include "Base/Audio/Timecode/SineTable.h"

#include <cstdint>

class LegacyCarrierTracker {
public:
    // What one sample gave.
    struct Step {
        bool present = false;        // power above the threshold
        float frequency = 0.0f;      // Hz, signed; 0 while not tracking
        bool cycleCompleted = false; // a carrier cycle ended on this sample
        float amplitudes[4] = {};    // its four half-cycle amplitudes u0..u3
    };

    static constexpr float kPowerThreshold = 1e-6f;
    static constexpr float kPowerFloor = 0.002f;
    static constexpr int32_t kOctantRunToTrack = 20;
    static constexpr float kBandPassAboveHz = 9000.0f;
    static constexpr float kPlainBelowHz = 7000.0f;
    static constexpr float kMissingShare = 0.1f;
    static constexpr float kMissingMinimumHz = 100.0f;

    LegacyCarrierTracker();

    // Coefficients for the rate; DC removal comes back on when `vinyl` is
    // set.
    void setRate(float sampleRate);
    // Forgets everything learnt about the signal.
    void reset();
    // CDs have no DC to remove; vinyl has rumble and offset.
    void setVinyl(bool vinyl);
    // The direction flips with swapped channels: the frequencies change
    // sign.
    void negateFrequencies();

    // One sample of the pair. Audio thread: no allocation, no lock.
    Step step(float left, float right);

    float sampleRate() const { return m_sampleRate; }
    bool vinyl() const { return m_vinyl; }
    bool tracking() const { return m_tracking; }
    bool leftMissing() const { return m_leftMissing; }
    bool rightMissing() const { return m_rightMissing; }
    float gainLeft() const { return m_gainL; }
    float gainRight() const { return m_gainR; }
    float normalisingGain() const { return m_gainN; }
    float powerLeft() const { return m_powerL; }
    float powerRight() const { return m_powerR; }
    float power() const { return m_power; }
    float smoothedFrequency() const { return m_smoothedFrequency; }
    float loopFrequency() const { return m_loopFrequency; }
    float loopIntegrator() const { return m_integrator; }
    float lastFrequency() const { return m_lastFrequency; }
    float phase() const { return m_phase; }
    bool usingBandPass() const { return m_useSmoothed; }
    int32_t octantRun() const { return m_octantRun; }
    float dcLeft() const { return m_dcL; }
    float dcRight() const { return m_dcR; }
    float integralGain() const { return m_ki; }
    float proportionalGain() const { return m_kp; }

    // Octant 1..8 of the pair (x left, y right), counter-clockwise from the
    // positive x axis, each quadrant split where |x| = |y|.
    static int32_t octant(float x, float y);

private:
    static float onePole(float hz, float rate);
    static float halfMean(float sum, int32_t count, float halfCyclesPerSample);
    void startTracking(int32_t octant);

    float m_sampleRate = 44100.0f;
    float m_samplePeriod = 1.0f / 44100.0f;
    bool m_vinyl = true;
    float m_inputL = 0.0f, m_inputR = 0.0f;
    float m_dcL = 0.0f, m_dcR = 0.0f;
    float m_power = 0.0f;
    float m_smoothedFrequency = 0.0f;
    // One-pole coefficients.
    float m_cDcSlow = 0.0f, m_cDcFast = 0.0f, m_cPower = 0.0f, m_cFrequency = 0.0f, m_cLevel = 0.0f,
          m_cNormalising = 0.0f;
    float m_gainL = 1.0f, m_gainR = 1.0f, m_gainN = 1.0f;
    float m_frequencyLimit = 22050.0f;
    float m_powerL = 0.0f, m_powerR = 0.0f, m_powerN = 0.0f;
    bool m_leftMissing = false, m_rightMissing = false, m_tracking = false;
    int32_t m_lastOctant = 1;
    bool m_lastStepForward = true;
    int32_t m_octantRun = 0;
    float m_phaseScale = 256.0f / 44100.0f;
    float m_phase = 0.0f;
    float m_bandL = 0.0f, m_bandLowL = 0.0f, m_bandR = 0.0f, m_bandLowR = 0.0f;
    float m_ki = 0.0f, m_kp = 0.0f;
    float m_sumL = 0.0f, m_sumR = 0.0f;
    float m_integrator = 0.0f, m_loopFrequency = 0.0f;
    bool m_leftNegative = false, m_rightPositive = false;
    int32_t m_countL = 0, m_countR = 0;
    float m_u[4] = {};
    bool m_useSmoothed = false;
    float m_lastFrequency = 0.0f;
    const SineTableEntry* m_sine = nullptr;
};
