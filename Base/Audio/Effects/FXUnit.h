#pragma once
// An effect unit: a mixer effect of one kind (1..4 the effect units, 5 the
// deck equaliser, 6 the limiter, 7 the deck filter) with three effect slots
// in series, an on switch, a dry/wet amount, a panel-mode flag and a routing
// flag that enables or disables all slots at once. The effects manager
// creates, formats and addresses units by kind.
//
// A slot names the effect type loaded into it (none at first) and keeps the
// five knob and five button values its effect is given; no slot processes
// audio yet, so a unit passes its block through unchanged, on or off.
//
// Threads: process runs in the render pass (audio thread or a render thread;
// no allocation, no lock). The setters run on the thread that handles the
// engine controls (the audio thread for the engine list, the GUI thread for
// the GUI list, the wiring thread at start-up): every value is one atomic
// word, stored relaxed, that the render side reads at its next block.
// setFormat only while processing is suspended.

#include <atomic>
#include <cstdint>

#include "Base/Audio/Effects/MixerEffect.h"

class FXUnit : public MixerEffect {
public:
    static constexpr uint32_t kSlots = 3;
    static constexpr uint32_t kKnobs = 5;
    static constexpr uint32_t kButtons = 5;

    explicit FXUnit(uint32_t kind) : MixerEffect(kind) {}

    void setFormat(float sampleRate, uint32_t blockSize);
    float sampleRate() const { return m_sampleRate; }
    uint32_t blockSize() const { return m_blockSize; }

    void setOn(bool on) { m_on.store(on, std::memory_order_relaxed); }
    bool isOn() const { return m_on.load(std::memory_order_relaxed); }

    // The effect type a slot holds (-1: none, the initial state); a slot
    // or type out of range is ignored.
    void setSlotEffect(uint32_t slot, int32_t type);
    int32_t slotEffect(uint32_t slot) const
    {
        return slot < kSlots ? m_slots[slot].effect.load(std::memory_order_relaxed) : -1;
    }

    // The routing flag: every slot's enabled state.
    void setAllSlots(bool enabled);
    bool allSlotsEnabled() const;
    bool slotEnabled(uint32_t slot) const
    {
        return slot < kSlots && m_slots[slot].enabled.load(std::memory_order_relaxed);
    }

    // A slot or index out of range is ignored (setters) or reads 0.
    void setSlotKnob(uint32_t slot, uint32_t knob, float value);
    float slotKnob(uint32_t slot, uint32_t knob) const;
    void setSlotButton(uint32_t slot, uint32_t button, int32_t value);
    int32_t slotButton(uint32_t slot, uint32_t button) const;

    // The wet share, 1.0 (all wet) initially.
    void setDryWet(float wet) { m_dryWet.store(wet, std::memory_order_relaxed); }
    float dryWet() const { return m_dryWet.load(std::memory_order_relaxed); }

    // The panel mode the slots' effects are driven in: group (three effects,
    // knob 0 and button 0 each; the initial mode) or single (the effect of
    // slot 0 with knobs and buttons 1..4).
    void setGroupMode(bool group) { m_groupMode.store(group, std::memory_order_relaxed); }
    bool isGroupMode() const { return m_groupMode.load(std::memory_order_relaxed); }

    // Asks every slot to restart its LFO in time with the beat; the render
    // pass takes the request at its next block.
    void requestLfoRestart() { m_lfoRestart.store(true, std::memory_order_relaxed); }
    bool lfoRestartPending() const { return m_lfoRestart.load(std::memory_order_relaxed); }

    // Render pass: runs the slots in series; empty slots pass the block on.
    void process(AudioWavePair& buffer, const MixerEffectTiming& timing) override;

private:
    struct Slot {
        std::atomic<float> knobs[kKnobs] = {};
        std::atomic<int32_t> buttons[kButtons] = {};
        std::atomic<bool> enabled{true};
        std::atomic<int32_t> effect{-1};
    };

    Slot m_slots[kSlots];
    std::atomic<bool> m_on{false};
    std::atomic<float> m_dryWet{1.0f};
    std::atomic<bool> m_groupMode{true};
    std::atomic<bool> m_lfoRestart{false};
    float m_sampleRate = 0.0f;
    uint32_t m_blockSize = 0;
};
