#pragma once
// The Ramp delay (type 35): a stereo echo whose delay time is a note value
// locked to the tempo of the track, from a thirty-second note to a whole
// bar. A new delay time does not jump: it glides there over a musical
// duration (a beat up to sixteen bars), so the echoes already in the loop
// speed up or slow down and change pitch, like a tape delay whose speed is
// ramped. A change of the track's tempo glides the delay with a 50 ms
// half-time.
//
//   knob 0 "RMPDLY"    delay time, group form       button 0 "On"   on, group form
//   knob 1 "RATE"      delay time                   button 1 "FB+"  feedback 0.52 -> 0.9449
//   knob 2 "DURATION"  glide time                   button 2 "FRZ"  freeze one delay length
//   knob 3 "FILTER"    darker <- open -> thinner    button 3 "RST"  nothing
//   knob 4 "D/W"       dry/wet                      button 4 "ON"   on, single form
//
// FILTER moves a one-pole low-pass down to 16 Hz below its centre and a
// one-pole high-pass up to 14.9 kHz above it (0.25: low-pass near 988 Hz,
// 0.75: high-pass near 262 Hz); a soft saturation sits in the loop. FRZ
// captures the last delay length once one delay length has passed and
// repeats it for ever, without the input; RATE still glides its length.
// Switched off, the input leaves the loop and the dry signal returns while
// the echoes die away. The group form runs with DURATION two bars, FILTER
// 0.48, D/W 0.5, FB+ and FRZ off.
//
// Levels move in 25 ms ramps on a control tick of 5 samples at 44.1 kHz.
// A tempo of 0 counts as 0.01 beats per second.
//
// Memory: two delay rings, one per channel, sized from the sample rate so
// that a whole bar fits down to about 44 beats per minute: 2^18 frames up to
// 48 kHz (2 MB for both), 2^19 up to 96 kHz, 2^20 above. The constructor
// allocates them for 48 kHz; setSampleRate makes them anew when the rate
// needs another size, and silences them. Both run off the render side.
// Threads as FX4Effect.h says: process on the render side (no allocation,
// no lock); the setters between blocks on the control thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"
#include "libs/fxcore/BeatDivisionTable.h"

namespace Hcy::FX4 {

struct RampDelayEngine;

class RampDelay final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<RampDelay> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    // The rows of RATE: "4/4", "3/8", "1/4", "3/16", "1/8", "1/16", "1/32".
    static const Hcy::FXCORE::BeatDivisionTable& rateTable();
    // log2 of the ring length for a sample rate.
    static uint32_t ringLog2For(float rate);

    // Allocates the engine and its rings (std::bad_alloc when the heap
    // refuses).
    RampDelay();
    ~RampDelay() override;

    void activate() override;
    void deactivate() override;
    void setSampleRate(float rate) override;
    int32_t typeIndex() const override { return RampDelayType; }
    void process(FX4ProcessBlock& block) override;
    void setGroupMode(bool group) override;
    void getValueText(int32_t knob, char* text, size_t size) const override;
    const char* getKnobName(int32_t knob) const override;
    const char* getButtonName(int32_t button) const override;
    void applyKnob(int32_t knob, float value) override;
    void setButton(int32_t button, int32_t value) override;

    bool isActive() const { return m_active; }
    // The delay of the last frame processed, in frames.
    double delayFrames() const;
    // The longest delay the rings hold, in frames.
    uint32_t maxDelayFrames() const;
    bool frozen() const;

private:
    std::unique_ptr<RampDelayEngine> m_engine;
    bool m_active = false;
    int32_t m_rowKnob0 = 0;
    int32_t m_rowKnob1 = 0;
    int32_t m_durationRow = 0;
};

} // namespace Hcy::FX4
