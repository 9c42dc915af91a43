#pragma once
// How a model class applies its knobs and buttons to its DSP model. There
// are three ways, each a template over the model (the core) and a map that
// names the model's operations per index, its type index and its labels
// (ModelEffects.h has the maps; the tests put recording cores in):
//
// - Paired (filters, delays, tape echo): a change of knob i or button i
//   gives index i again as a pair, the knob's operation with the stored knob
//   and the button's with the stored button, in the map's order. So a knob
//   turned while a button is held re-sends the button too (the delay's
//   feedback while frozen gives freeze 1 again).
// - Direct (reverbs): a knob calls its own operation only; buttons 0, 2 and
//   4 call theirs, buttons 1 and 3 are only stored.
// - Bands (channel equalisers): a band gets knob x kill factor, where a
//   pressed kill button (1) makes the factor 0 and a released one 1; the
//   knob is kept through a kill, so a release brings the band back.
//
// Every value is stored first. Indexes outside 0..4 are ignored. Stored
// values start at knobs 0 and buttons 1; the equalisers' knobs at 0.5 (flat)
// and their kill factors at 1. The host gives the values of the current
// form when it installs the effect; the other form's keep these until then.
//
// Threads: setters on the thread that handles the engine controls; the
// labels (which follow the stored buttons of the filters) on the GUI thread,
// so the stored buttons are atomic words.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libs/fx4/FX4EffectImpl.h"

namespace Hcy::FX4 {

// The stored values of a model class.
class StoredControls {
public:
    StoredControls()
    {
        for (std::atomic<int32_t>& b : m_buttons) b.store(1, std::memory_order_relaxed);
    }

    float storedKnob(int32_t index) const { return isIndex(index) ? m_knobs[index] : 0.0f; }
    int32_t storedButton(int32_t index) const
    {
        return isIndex(index) ? m_buttons[index].load(std::memory_order_relaxed) : 0;
    }
    static bool isIndex(int32_t index) { return index >= 0 && index < FX4Effect::kKnobs; }

protected:
    float m_knobs[FX4Effect::kKnobs] = {};
    std::atomic<int32_t> m_buttons[FX4Effect::kButtons];
};

template <class Core, class Map>
class PairedModelEffect : public FX4EffectImpl<Core>, public StoredControls {
public:
    int32_t typeIndex() const override { return Map::kType; }
    void setGroupMode(bool group) override { Map::setGroupMode(this->m_model, group); }
    void applyKnob(int32_t knob, float value) override
    {
        if (!isIndex(knob)) return;
        m_knobs[knob] = value;
        applyPair(knob);
    }
    void setButton(int32_t button, int32_t value) override
    {
        if (!isIndex(button)) return;
        m_buttons[button].store(value, std::memory_order_relaxed);
        applyPair(button);
    }
    const char* getKnobName(int32_t knob) const override { return isIndex(knob) ? Map::knobName(knob, *this) : ""; }
    const char* getButtonName(int32_t button) const override
    {
        return isIndex(button) ? Map::buttonName(button, *this) : "";
    }

private:
    void applyPair(int32_t index)
    {
        Map::applyPair(this->m_model, index, m_knobs[index], m_buttons[index].load(std::memory_order_relaxed));
    }
};

// The two delays: the block's tempo goes to the model before its loop, and
// knobs 0 and 1 show the delay time as the model words it.
template <class Core, class Map>
class TempoDelayModelEffect : public PairedModelEffect<Core, Map> {
public:
    // Render side.
    void process(FX4ProcessBlock& block) override
    {
        this->m_model.setTempo(block.tempo);
        this->processModel(block);
    }
    void getValueText(int32_t knob, char* text, size_t size) const override
    {
        if ((knob == 0 || knob == 1) && text && size > 0) {
            text[0] = '\0';
            this->m_model.getValueText(text, size);
            return;
        }
        FX4Effect::getValueText(knob, text, size);
    }
};

template <class Core, class Map>
class DirectModelEffect : public FX4EffectImpl<Core>, public StoredControls {
public:
    int32_t typeIndex() const override { return Map::kType; }
    void setGroupMode(bool group) override { this->m_model.setGroupMode(group); }
    void applyKnob(int32_t knob, float value) override
    {
        if (!isIndex(knob)) return;
        m_knobs[knob] = value;
        Map::applyKnob(this->m_model, knob, value);
    }
    void setButton(int32_t button, int32_t value) override
    {
        if (!isIndex(button)) return;
        m_buttons[button].store(value, std::memory_order_relaxed);
        Map::applyButton(this->m_model, button, value);
    }
    const char* getKnobName(int32_t knob) const override { return isIndex(knob) ? Map::kKnobNames[knob] : ""; }
    const char* getButtonName(int32_t button) const override
    {
        return isIndex(button) ? Map::kButtonNames[button] : "";
    }
};

template <class Core, class Map>
class BandsModelEffect : public FX4EffectImpl<Core> {
public:
    static constexpr float kFlatKnob = 0.5f;

    int32_t typeIndex() const override { return Map::kType; }
    // The equalisers have one form.
    void setGroupMode(bool) override {}
    void applyKnob(int32_t knob, float value) override
    {
        if (!isBand(knob)) return;
        m_knobs[knob] = value;
        applyBand(knob);
    }
    void setButton(int32_t button, int32_t value) override
    {
        if (!isBand(button)) return;
        m_killButtons[button] = value;
        applyBand(button);
    }

    float storedKnob(int32_t index) const { return isBand(index) ? m_knobs[index] : 0.0f; }
    float killFactor(int32_t index) const { return isBand(index) ? factorOf(m_killButtons[index]) : 0.0f; }

private:
    static bool isBand(int32_t index) { return index >= 0 && index < FX4Effect::kKnobs; }
    // Knob x kill factor (1 - the kill button). A released kill, the usual
    // state, hands the knob on as it is, decided by a branch on the stored
    // button rather than by the product: the knob heads a long chain of
    // dependent work in the core (band law, logarithm, band state), and
    // making that chain wait for a loaded factor and a multiply cost the
    // knob call some 5 % over the core's own setter. A released kill's
    // factor is 1, so the value is the same either way.
    void applyBand(int32_t index)
    {
        float value = m_knobs[index];
        if (const int32_t kill = m_killButtons[index]; kill != 0) [[unlikely]]
            value *= factorOf(kill);
        Map::applyBand(this->m_model, index, value);
    }
    static float factorOf(int32_t killButton) { return 1.0f - float(killButton); }

    float m_knobs[FX4Effect::kKnobs] = {0.0f, kFlatKnob, kFlatKnob, kFlatKnob, kFlatKnob};
    int32_t m_killButtons[FX4Effect::kKnobs] = {}; // all released
};

// A model that takes no knob or button: the master limiter.
template <class Core, int32_t Type>
class FixedModelEffect : public FX4EffectImpl<Core> {
public:
    int32_t typeIndex() const override { return Type; }
    void setGroupMode(bool) override {}
    void applyKnob(int32_t, float) override {}
    void setButton(int32_t, int32_t) override {}
};

} // namespace Hcy::FX4
