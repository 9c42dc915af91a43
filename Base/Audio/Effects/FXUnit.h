#pragma once
// An effect unit: a mixer effect of one kind (1..4 the effect units, 5 the
// deck equaliser, 6 the limiter, 7 the deck filter) with three effect slots
// in series, an on switch, a dry/wet amount and a routing flag that enables
// or disables all slots at once. The effects manager creates, formats and
// addresses units by kind.
//
// A slot names the effect type loaded into it (none at first); no slot
// processes audio yet, so a unit passes its block through unchanged, on or
// off.
//
// Threads: process runs in the render pass (audio thread or a render thread;
// no allocation, no lock). The setters run on the thread that handles the
// engine controls (the audio thread before the render pass, or the wiring
// thread at start-up): plain stores that the render side reads at its next
// block. setFormat only while processing is suspended.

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

    void setOn(bool on) { m_on = on; }
    bool isOn() const { return m_on; }

    // The effect type a slot holds (-1: none, the initial state); a slot
    // or type out of range is ignored.
    void setSlotEffect(uint32_t slot, int32_t type);
    int32_t slotEffect(uint32_t slot) const { return slot < kSlots ? m_slots[slot].effect : -1; }

    // The routing flag: every slot's enabled state.
    void setAllSlots(bool enabled);
    bool allSlotsEnabled() const;
    bool slotEnabled(uint32_t slot) const { return slot < kSlots && m_slots[slot].enabled; }

    // A slot or index out of range is ignored (setters) or reads 0.
    void setSlotKnob(uint32_t slot, uint32_t knob, float value);
    float slotKnob(uint32_t slot, uint32_t knob) const;
    void setSlotButton(uint32_t slot, uint32_t button, int32_t value);
    int32_t slotButton(uint32_t slot, uint32_t button) const;

    // The wet share, 1.0 (all wet) initially.
    void setDryWet(float wet) { m_dryWet = wet; }
    float dryWet() const { return m_dryWet; }

    // Render pass: runs the slots in series; empty slots pass the block on.
    void process(AudioWavePair& buffer, const MixerEffectTiming& timing) override;

private:
    struct Slot {
        float knobs[kKnobs] = {};
        int32_t buttons[kButtons] = {};
        bool enabled = true;
        int32_t effect = -1;
    };

    Slot m_slots[kSlots];
    bool m_on = false;
    float m_dryWet = 1.0f;
    float m_sampleRate = 0.0f;
    uint32_t m_blockSize = 0;
};
