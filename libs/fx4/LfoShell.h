#pragma once
// The effect shell of the tempo-LFO-driven effects (the LFO filters, the
// phaser and the flanger): it owns the engine and a BeatLfoClock and maps
// the effect interface onto them.
//
//   setSampleRate  the engine's reset (its whole state to zero, then the
//                  rate) and the clock's new rate, which re-aligns it
//   setGroupMode   the engine's mode input (1 group, 0 single) and handler
//   setKnob 0, 1   the clock's rate position (no engine input)
//   setKnob 2..4   the engine's input of that index and its handler
//   setButton 0    free-rate mode on the clock (value != 0), then the
//                  engine's input 0 and its handler: in group mode an effect
//                  that is on runs with the continuously variable rate
//   setButton 1    free-rate mode on the clock only ("FR.R")
//   setButton 2, 4 the engine's input of that index and its handler
//   setButton 3    nothing
//   resetLfo       a restart request: free-rate mode restarts at phase 0 at
//                  the next block, synchronised mode re-aligns to the eighth
//                  grid (BeatLfoClock.h)
//   activate       prepare, once per activation: every ramp at its target,
//                  then the clock is marked for a full re-alignment
//   deactivate     forgets the preparation only
//   process        per block the clock's tempo and block start (and the
//                  engine's tempo, where it takes one); per frame
//                  the clock's phase (with its glide) to the engine, one
//                  engine step in place, then the clock one sample on
//   getValueText   knobs 0 and 1 the clock's text (the row's label, or the
//                  free-rate length in eighths "4.00"); the rest the default.
//                  The GUI asks while the control thread sets the clock, so
//                  the shell keeps the rate position and the free-rate mode
//                  in atomic words and the text is read from the fixed table
//
// `Engine` offers reset(rate), prepare(), setMode(v), setKnob(i, v),
// setButton(i, v), setLfoPhase(phase), step(left, right), which
// processes one stereo sample in place, and endBlock(), its once-a-block
// check after the last frame; an engine that offers setTempo(beats per
// second) gets the block's tempo before the frames. `Traits` names the effect: kType,
// kKnobNames and kButtonNames (five each), and kRates, the 11 rows of the
// rate table (LfoRateTables below).
//
// A tempo that is negative or not finite counts as 0, which stops the LFO.
//
// Memory: the engine lives on the ordinary heap, made by the constructor
// (std::bad_alloc when the heap refuses); the clock is a member. Threads as
// FX4Effect.h says: the slot never calls one effect from two threads at once.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "libs/fx4/FX4Effect.h"
#include "libs/fxcore/BeatDivisionTable.h"
#include "libs/fxcore/BeatLfoClock.h"

namespace Hcy::FX4 {

// The rate tables of the LFO effects: a row's length is numerator /
// denominator bars.
struct LfoRateTables {
    static constexpr int32_t kRows = 11;
    // The LFO filters: from 16 bars down to a thirty-second note.
    static constexpr Hcy::FXCORE::BeatDivision kFilter[kRows] = {
        {16, 1, "16 Bars"}, {8, 1, "8 Bars"}, {4, 1, "4 Bars"}, {2, 1, "2 Bars"},
        {1, 1, "1 Bar"},    {1, 2, "2/4"},    {1, 4, "1/4"},    {3, 16, "3/16"},
        {1, 8, "1/8"},      {1, 16, "1/16"},  {1, 32, "1/32"},
    };
    // The phaser and the flanger: a dotted quarter in place of the
    // thirty-second note.
    static constexpr Hcy::FXCORE::BeatDivision kSweep[kRows] = {
        {16, 1, "16 Bars"}, {8, 1, "8 Bars"}, {4, 1, "4 Bars"}, {2, 1, "2 Bars"},
        {1, 1, "1 Bar"},    {1, 2, "2/4"},    {3, 8, "3/8"},    {1, 4, "1/4"},
        {3, 16, "3/16"},    {1, 8, "1/8"},    {1, 16, "1/16"},
    };
};

template <class Engine, class Traits>
class LfoShell : public FX4Effect {
public:
    // Free-rate mode at the middle of the table until the framework applies
    // the controls.
    LfoShell() : m_engine(std::make_unique<Engine>()), m_clock(Traits::kRates, LfoRateTables::kRows)
    {
        m_clock.setRateKnob(0.5f);
    }

    void activate() override
    {
        if (m_prepared) return;
        m_engine->prepare();
        m_prepared = true;
        m_clock.requestReset();
    }
    void deactivate() override { m_prepared = false; }
    void setSampleRate(float rate) override
    {
        m_engine->reset(rate);
        m_clock.setSampleRate(rate);
    }
    int32_t typeIndex() const override { return Traits::kType; }
    // Render side: no allocation, no lock.
    void process(FX4ProcessBlock& block) override
    {
        const float tempo = std::isfinite(block.tempo) && block.tempo > 0.0f ? block.tempo : 0.0f;
        m_clock.setEighthsPerSecond(2.0f * tempo);
        if constexpr (requires(Engine& e) { e.setTempo(tempo); }) m_engine->setTempo(tempo);
        m_clock.startBlock(block.beatPhase);
        float* left = block.left;
        float* right = block.right;
        for (uint32_t i = 0; i < block.frames; ++i) {
            m_engine->setLfoPhase(m_clock.phase());
            m_engine->step(left[i], right[i]);
            m_clock.advance();
        }
        m_engine->endBlock();
    }
    void setGroupMode(bool group) override { m_engine->setMode(group ? 1.0f : 0.0f); }
    void resetLfo() override { m_clock.requestResync(); }
    void getValueText(int32_t knob, char* text, size_t size) const override
    {
        if (knob == 0 || knob == 1)
            m_clock.valueTextAt(m_shownPosition.load(std::memory_order_relaxed),
                                m_shownFreeRate.load(std::memory_order_relaxed), text, size);
        else FX4Effect::getValueText(knob, text, size);
    }
    const char* getKnobName(int32_t knob) const override { return isIndex(knob) ? Traits::kKnobNames[knob] : ""; }
    const char* getButtonName(int32_t button) const override
    {
        return isIndex(button) ? Traits::kButtonNames[button] : "";
    }
    void applyKnob(int32_t knob, float value) override
    {
        if (knob == 0 || knob == 1) {
            m_clock.setRateKnob(value);
            m_shownPosition.store(value, std::memory_order_relaxed);
        } else if (isIndex(knob)) {
            m_engine->setKnob(knob, value);
        }
    }
    void setButton(int32_t button, int32_t value) override
    {
        switch (button) {
        case 0:
            setFreeRate(value != 0);
            m_engine->setButton(0, float(value));
            break;
        case 1: setFreeRate(value != 0); break;
        case 2:
        case 4: m_engine->setButton(button, float(value)); break;
        default: break;
        }
    }

    bool isPrepared() const { return m_prepared; }
    const Engine& engine() const { return *m_engine; }
    const Hcy::FXCORE::BeatLfoClock& clock() const { return m_clock; }

private:
    static bool isIndex(int32_t index) { return index >= 0 && index < kKnobs; }
    void setFreeRate(bool on)
    {
        m_clock.setFreeRate(on);
        m_shownFreeRate.store(on, std::memory_order_relaxed);
    }

    std::unique_ptr<Engine> m_engine;
    Hcy::FXCORE::BeatLfoClock m_clock;
    bool m_prepared = false;
    std::atomic<float> m_shownPosition{0.5f};
    std::atomic<bool> m_shownFreeRate{true};
};

} // namespace Hcy::FX4
