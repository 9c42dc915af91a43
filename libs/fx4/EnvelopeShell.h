#pragma once
// The effect shell of the sample-stepped tone engines (peak and formant
// filters, drive, ring modulator, lo-fi, and the envelope-driven filters):
// it owns the engine and maps the effect interface onto it.
//
//   setSampleRate  the engine's reset: its whole state to zero, then the rate
//   setGroupMode   the engine's mode input (1 group, 0 single) and handler
//   setKnob/Button the engine's input of that index and its handler
//   activate       prepare, once per activation: every ramp at its target
//   deactivate     forgets the preparation only; filter states stay, so a
//                  later activate without a reset carries on from them
//   process        the engine's sample loop, in place
//
// `Traits` names the effect: kType, kKnobNames and kButtonNames (five
// each), and valueText(value, knob, text, size), which returns false to
// leave the text to the framework's default; `value` is the one last given
// to the engine for that knob, kept by the shell in an atomic word, since
// the GUI asks for texts while the control thread sets knobs. An effect
// whose engine stores knob 0 as knob 1 too says so with a true
// kKnobZeroSetsKnobOne, and knob 1's text follows.
//
// Memory: the engine lives on the ordinary heap, made by the constructor
// (std::bad_alloc when the heap refuses). Threads as FX4Effect.h says.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "libs/fx4/FX4Effect.h"

namespace Hcy::FX4 {

template <class Engine, class Traits>
class EnvelopeShell : public FX4Effect {
public:
    EnvelopeShell() : m_engine(std::make_unique<Engine>()) {}

    void activate() override
    {
        if (m_prepared) return;
        m_engine->prepare();
        m_prepared = true;
    }
    void deactivate() override { m_prepared = false; }
    void setSampleRate(float rate) override { m_engine->reset(rate); }
    int32_t typeIndex() const override { return Traits::kType; }
    // Render side: no allocation, no lock.
    void process(FX4ProcessBlock& block) override { m_engine->process(block.left, block.right, block.frames); }
    void setGroupMode(bool group) override { m_engine->setMode(group ? 1.0f : 0.0f); }
    void getValueText(int32_t knob, char* text, size_t size) const override
    {
        const float value = isIndex(knob) ? m_given[knob].load(std::memory_order_relaxed) : 0.0f;
        if (!Traits::valueText(value, knob, text, size)) FX4Effect::getValueText(knob, text, size);
    }
    const char* getKnobName(int32_t knob) const override { return isIndex(knob) ? Traits::kKnobNames[knob] : ""; }
    const char* getButtonName(int32_t button) const override
    {
        return isIndex(button) ? Traits::kButtonNames[button] : "";
    }
    void applyKnob(int32_t knob, float value) override
    {
        if (!isIndex(knob)) return;
        m_given[knob].store(value, std::memory_order_relaxed);
        if constexpr (requires { Traits::kKnobZeroSetsKnobOne; })
            if (knob == 0 && Traits::kKnobZeroSetsKnobOne) m_given[1].store(value, std::memory_order_relaxed);
        m_engine->setKnob(knob, value);
    }
    void setButton(int32_t button, int32_t value) override
    {
        if (isIndex(button)) m_engine->setButton(button, float(value));
    }

    bool isPrepared() const { return m_prepared; }
    const Engine& engine() const { return *m_engine; }

private:
    static bool isIndex(int32_t index) { return index >= 0 && index < kKnobs; }

    std::unique_ptr<Engine> m_engine;
    bool m_prepared = false;
    std::atomic<float> m_given[kKnobs] = {};
};

// The default value texts for every knob.
struct DefaultValueTexts {
    static bool valueText(float, int32_t, char*, size_t) { return false; }
};

// The envelope-driven effects' texts: knob 1 as a percentage from -100 to
// 100 of the value last given to the engine ("-100%", " 0%", "100%"); the
// other knobs the default.
struct KnobOnePercentText {
    static bool valueText(float value, int32_t knob, char* text, size_t size)
    {
        if (knob != 1 || !text || size == 0) return false;
        std::snprintf(text, size, "%2.0f%%", double((value - 0.5f) * 200.0f));
        return true;
    }
};

} // namespace Hcy::FX4
