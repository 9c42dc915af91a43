#pragma once
// The "Delay QX3": a sibling of the Delay (DelayImpl) with the same lines,
// freeze and controls, whose time is either a tempo division or a free time
// in seconds. FR.R (free rate) moves the time from the division to the free
// time over exactly one second, so the echoes glide in pitch, and back when
// released; with FR.R, RATE runs from 2.005 s (0) to 5 ms (1). FILTER is a
// bipolar sweep: low-pass from the left, high-pass from the right, both
// open at the centre. A soft saturator in the loop keeps even full
// feedback bounded:
//     s = clamp(y, -512, 512),  y' = s - s |s| / 1024   (|y'| <= 256)
// which is practically linear up to full scale.
//
// Controls as the effect wrapper maps them: knob 0 setGroupKnob, 1 setRate,
// 2 setFeedback, 3 setFilter, 4 setDryWet; button 0 setGroupOn, 1
// setFreeRate, 2 setFreeze, 4 setOn. In the group form (the default) knob 0
// sets the rate; entering it sets FEEDB 0.7, FILTER 0.48, D/W 0.5 and
// releases freeze and free rate.
//
// Signal path per frame: the previous frame's line input is written; the
// taps are read at the (gliding) times; lanes 0 and 1 low-pass the taps and
// lanes 2 and 3 high-pass the previous frame's low-pass output; lanes 2 and
// 3 are saturated; the loop takes
//     line input = F x saturated + input gain x input.
// An echo comes the delay time + 1 frames after its input.
//
// Glides: gains, filters and the division over 50 ms, free rate over 1 s,
// samples per 1/32 note over 0.1 s.
//
// Threads: as DelayImpl; setSampleRate and the constructor allocate the
// lines, process never allocates or locks.

#include <cstddef>
#include <cstdint>

#include "libs/fxcore/ParamRamp.h"
#include "libs/fxcore/TempoDelay.h"

namespace Hcy::FXCORE {

class QX3DelayImpl {
public:
    struct Levels {
        float inputGain;
        float freezeLevel;
        float feedbackGain;
        float dryGain;
        float wetGain;
        float lowPassG;
        float highPassG;
        float divisionIndex;
        float freeTime; // samples
        float freeAmount; // 0 synchronised .. 1 free
        float samplesPer32nd;
    };

    // Lines of 2^18 samples (44100 Hz until setSampleRate), group form on,
    // RATE 0.5, everything else off.
    QX3DelayImpl();

    // ---- controls (between blocks) ----
    void setGroupKnob(float k);
    void setGroupOn(int32_t b);
    void setRate(float x);
    void setFreeRate(int32_t b);
    void setFeedback(float x);
    void setFreeze(int32_t b);
    void setFilter(float x);
    void setDryWet(float d);
    void setOn(int32_t b);
    void setGroupMode(bool group);
    // 0, negative or not finite counts as 0.01 beats per second.
    void setTempo(float beatsPerSecond);
    // Not on the audio thread: may replace the lines (see DelayImpl).
    void setSampleRate(float rate);
    void activate();
    void deactivate() { clear(); }
    void clear();

    // In place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);

    // Knobs 0 and 1: with free rate "%.2f" of 1 - 0.97 RATE ("1.00" ..
    // "0.03"), else the division label.
    void getValueText(char* text, size_t size) const;

    // The loop's saturator.
    static float saturate(float y);

    // ---- state, for the wrapper's display and for tests ----
    Levels targets() const;
    Levels currents() const;
    // The left delay of the current frame's glides, in samples.
    float currentDelay() const;
    float shapedFeedback() const { return m_shapedFeedback; }
    float lowPassHz() const { return m_lowPassHz; }
    float highPassHz() const { return m_highPassHz; }
    bool frozen() const { return m_freeze.frozen != 0; }
    bool freezePending() const { return m_freeze.pending; }
    bool freeRate() const { return m_freeRate != 0; }
    bool groupForm() const { return m_groupForm; }
    float rateKnob() const { return m_rate; }
    float filterKnob() const { return m_filter; }
    float feedbackKnob() const { return m_feedback; }
    float dryWetKnob() const { return m_dryWet; }
    float sampleRate() const { return m_sampleRate; }
    uint32_t lineLength() const { return m_lines.length(); }

private:
    void updateFeedbackAndInput();
    void updateDryWet();
    void engageFreezeRequest();
    void snapRamps();

    float m_rate = 0.5f;
    float m_filter = 0.0f;
    float m_feedback = 0.0f;
    float m_dryWet = 0.0f;
    float m_groupKnob = 0.0f;
    int32_t m_groupOn = 0;
    int32_t m_on = 0;
    int32_t m_freeRate = 0;
    DelayFreeze m_freeze;
    bool m_groupForm = true;

    float m_sampleRate = 44100.0f;
    float m_shapedFeedback = 0.0f;
    float m_lowPassHz = 0.0f;
    float m_highPassHz = 0.0f;
    float m_tempo = 0.0f;
    bool m_tempoSet = false;

    // Glides: vector 0 (input gain, freeze level, feedback gain, -), 1 (dry,
    // wet, low-pass g, high-pass g), 2 (division index, free time, -, -);
    // the free-rate amount (1 s) and samples per 1/32 note (0.1 s).
    ParamRamp<3> m_params;
    ParamRamp<1> m_freeAmount;
    ParamRamp<1> m_samplesPer32nd;
    ControlClock m_clock;
    bool m_reset = true;

    StereoDelayLines m_lines;
    // One four-lane filter: low-pass in lanes 0 and 1, high-pass in 2 and 3.
    __m128 m_filterIn = _mm_setzero_ps();
    __m128 m_filterOut = _mm_setzero_ps();
    __m128 m_g = _mm_setzero_ps();
    __m128 m_a = _mm_setzero_ps();
    __m128 m_b = _mm_setzero_ps();
    float m_lowPassGUsed = 0.0f;
    float m_highPassGUsed = 0.0f;
    float m_lineInputLeft = 0.0f;
    float m_lineInputRight = 0.0f;
};

} // namespace Hcy::FXCORE
