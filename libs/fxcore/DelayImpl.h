#pragma once
// The "Delay": a tempo-synchronised stereo delay. Its time is a note
// division of the current beat (RATE steps through "4/4" .. "1/32"), a
// low-pass and a high-pass sit in the feedback loop (FILTER narrows the
// band and adds a little feedback), "spread" gives the right channel the
// next longer division, and freeze loops what the line holds.
//
// Controls as the effect wrapper maps them: knob 0 setGroupKnob, 1 setRate,
// 2 setFeedback, 3 setFilter, 4 setDryWet; button 0 setGroupOn, 1 setSpread,
// 2 setFreeze, 4 setOn. In the group form (the default) knob 0 alone sets
// feedback and dry/wet and button 0 switches the effect on.
//
// Signal path per frame: the line input of the previous frame is written,
// four taps are read (left at this division and the next, right likewise;
// RATE glides crossfade the two), the taps pass a low-pass and a high-pass
// twice (the second pass one frame later), and the loop takes
//     line input = F x filtered + input gain x input.
// An echo therefore comes division x samples-per-1/32 + 1 frames after its
// input, whatever the division.
//
// Freeze: pressing FRZ lets the input keep entering for one whole delay
// time, then the loop repeats what the line holds with gain 1 through the
// filters while the input (and, when on, the dry signal) is muted.
//
// Every gain, filter and time glides over 50 ms (ParamRamp, one control
// tick every 128 samples); activation snaps the glides to their targets;
// deactivation clears the lines, so the effect starts silent.
//
// Threads: setters, setTempo, setSampleRate, activate and deactivate between
// blocks on the thread that owns the effect; process on the audio thread.
// setSampleRate and the constructor allocate the lines; nothing else
// allocates or locks.

#include <cstddef>
#include <cstdint>

#include "libs/fxcore/OnePole.h"
#include "libs/fxcore/ParamRamp.h"
#include "libs/fxcore/TempoDelay.h"

namespace Hcy::FXCORE {

class DelayImpl {
public:
    // The parameter lanes (targets or currents of the glides).
    struct Levels {
        float inputGain;
        float freezeLevel;
        float feedbackGain;
        float spreadOffset; // samples: left delayed this much more, right this much less
        float dryGain;
        float wetGain;
        float lowPassG;
        float highPassG;
        float divisionIndex;
        float samplesPer32nd;
    };

    // Lines of 2^18 samples (44100 Hz until setSampleRate), group form on,
    // RATE "3/16" (0.5), everything else off.
    DelayImpl();

    // ---- controls (between blocks) ----
    void setGroupKnob(float k);
    void setGroupOn(int32_t b);
    void setRate(float x);
    void setSpread(int32_t b);
    void setFeedback(float x);
    void setFreeze(int32_t b);
    void setFilter(float x);
    void setDryWet(float d);
    void setOn(int32_t b);
    void setGroupMode(bool group);
    // The beat before every block; 0, negative or not finite counts as
    // 0.01 beats per second.
    void setTempo(float beatsPerSecond);
    // Not on the audio thread: may replace the lines (2^18 samples up to
    // 48 kHz, 2^19 up to 96 kHz, 2^20 above), which starts them silent.
    // Rates that are not positive are ignored.
    void setSampleRate(float rate);
    void activate();
    void deactivate() { clear(); }
    // Silent lines and filters; the next block snaps every glide.
    void clear();

    // In place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);

    // Knobs 0 and 1: the division label of knob 0 (group form) or RATE.
    void getValueText(char* text, size_t size) const;

    // ---- state, for the wrapper's display and for tests ----
    Levels targets() const;
    Levels currents() const;
    float shapedFeedback() const { return m_shapedFeedback; }
    float filterBoost() const { return m_filterBoost; }
    float lowPassHz() const { return m_lowPassHz; }
    float highPassHz() const { return m_highPassHz; }
    bool frozen() const { return m_freeze.frozen != 0; }
    bool freezePending() const { return m_freeze.pending; }
    bool spreadActive() const { return m_spreadActive != 0; }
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

    // Controls.
    float m_rate = 0.5f;
    float m_filter = 0.0f;
    float m_feedback = 0.0f;
    float m_dryWet = 0.0f;
    float m_groupKnob = 0.0f;
    int32_t m_groupOn = 0;
    int32_t m_on = 0;
    int32_t m_spreadButton = 0;
    int32_t m_spreadActive = 0;
    DelayFreeze m_freeze;
    bool m_groupForm = true;

    // Derived.
    float m_sampleRate = 44100.0f;
    float m_shapedFeedback = 0.0f;
    float m_filterBoost = 0.0f;
    float m_lowPassHz = 0.0f;
    float m_highPassHz = 0.0f;
    float m_tempo = 0.0f;
    bool m_tempoSet = false;

    // Glides: vector 0 (input gain, freeze level, feedback gain, spread
    // offset), 1 (dry, wet, low-pass g, high-pass g), 2 (-, division index,
    // -, -); and samples per 1/32 note.
    ParamRamp<3> m_params;
    ParamRamp<1> m_samplesPer32nd;
    ControlClock m_clock;
    bool m_reset = true;

    StereoDelayLines m_lines;
    OnePolePair m_filters;
    OnePoleCoefficients m_lowPass;
    OnePoleCoefficients m_highPass;
    float m_lineInputLeft = 0.0f;
    float m_lineInputRight = 0.0f;
};

} // namespace Hcy::FXCORE
