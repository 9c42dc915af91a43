#pragma once
// An effect unit: a mixer effect of one kind (1..4 the effect units, 5 the
// deck equaliser, 6 the limiter, 7 the deck filter) that runs the effects of
// its three slots (FXSlot.h) in series, with an on switch, a dry/wet amount
// and 32-frame crossfades wherever something is switched. The effects
// manager creates, formats and addresses units by kind.
//
// Mode 1 is the group form: each slot's effect is driven by its knob 0 and
// button 0, and the unit's dry/wet amount mixes the three. Mode 0 (the
// initial mode) is the single form: the effect in slot 0 is driven by knobs
// and buttons 1..4 and its own dry/wet knob applies, so the unit's amount is
// held at 1.0.
//
// Threads: process runs in the render pass (audio thread or a render thread;
// no allocation, no lock). The setters run on the thread that handles the
// engine controls (the engine's per-block control update, the wiring thread
// at start-up) and never allocate, except selectEffect off the audio thread
// (see FXSlot::requestEffect); flags and values are atomic words the render
// side reads at its next block. The slot texts are the GUI thread's.
// setFormat only while processing is suspended.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Base/Audio/Effects/FXSlot.h"
#include "Base/Audio/Effects/MixerEffect.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/SampleArray.h"
#include "libs/gp/ChangeCount.h"

class FXUnit : public MixerEffect {
public:
    static constexpr uint32_t kSlots = 3;
    static constexpr uint32_t kKnobs = FXSlot::kKnobs;
    static constexpr uint32_t kButtons = FXSlot::kButtons;
    static constexpr uint32_t kCrossfadeFrames = FXSlot::kCrossfadeFrames;

    explicit FXUnit(uint32_t kind);
    ~FXUnit() override;

    // Stores the format, formats every slot and sizes the unit's buffers.
    void setFormat(float sampleRate, uint32_t blockSize);
    float sampleRate() const { return m_sampleRate; }
    uint32_t blockSize() const { return m_blockSize; }

    // The slot's requestEffect (false for a slot out of range). The type is
    // remembered as the slot's choice whatever the outcome.
    bool selectEffect(uint32_t slot, int32_t type);
    // The type last chosen for the slot through selectEffect (-1 at first):
    // what its controls show. The effect processing is the last chosen one
    // that could be made (FXSlot::currentType).
    int32_t slotEffect(uint32_t slot) const
    {
        return slot < kSlots ? m_chosen[slot].load(std::memory_order_relaxed) : -1;
    }

    // The routing flag: every slot's enabled state.
    void setAllSlots(bool enabled);
    bool allSlotsEnabled() const;
    bool slotEnabled(uint32_t slot) const { return slot < kSlots && m_slots[slot]->isEnabled(); }

    // 1 group form, 0 single form (any other value counts as 1). Every slot
    // takes the form; slots 1 and 2 are enabled in mode 0 and disabled in
    // mode 1, until the mixer applies its routing again.
    void setMode(int32_t mode);
    int32_t mode() const { return m_mode.load(std::memory_order_relaxed); }

    // A slot or index out of range is ignored (setters) or reads 0.
    void setSlotKnob(uint32_t slot, uint32_t knob, float value);
    float slotKnob(uint32_t slot, uint32_t knob) const;
    void setSlotButton(uint32_t slot, uint32_t button, int32_t value);
    int32_t slotButton(uint32_t slot, uint32_t button) const;

    // GUI thread: the texts of a slot's effect (empty for a slot out of range).
    void slotValueText(uint32_t slot, uint32_t index, Hcy::GP::String& out) const;
    void slotKnobName(uint32_t slot, uint32_t index, Hcy::GP::String& out) const;
    void slotButtonName(uint32_t slot, uint32_t index, Hcy::GP::String& out) const;

    // Every slot's effect restarts its modulation.
    void resetLfo();
    // Every slot is settled (FXSlot::isSettled).
    bool isSettled() const;

    // A change counts (the unit may leave its rest, see FXSlot::setEnabled).
    void setOn(bool on)
    {
        if (m_on.exchange(on, std::memory_order_relaxed) != on) Hcy::GP::countChange();
    }
    bool isOn() const { return m_on.load(std::memory_order_relaxed); }

    // The wet share, 1.0 (all wet) initially.
    void setDryWet(float wet) { m_dryWet.store(wet, std::memory_order_relaxed); }
    float dryWet() const { return m_dryWet.load(std::memory_order_relaxed); }

    FXSlot& slot(uint32_t index) { return *m_slots[index]; }
    const FXSlot& slot(uint32_t index) const { return *m_slots[index]; }

    // Render pass: the slots in series, the dry/wet mix and the on/off fades.
    void process(AudioWavePair& buffer, const MixerEffectTiming& timing) override;
    // Off with no fade to finish, or on with every slot at rest
    // (FXSlot::isAtRest). Render pass.
    bool isAtRest() const override;
    void passSilence(uint32_t frames) override;

private:
    std::shared_ptr<FXSlot> m_slots[kSlots];
    std::atomic<int32_t> m_chosen[kSlots];
    std::atomic<bool> m_on{false};
    bool m_wasOn = false; // render side only
    std::atomic<int32_t> m_mode{0};
    std::atomic<float> m_dryWet{1.0f};
    float m_sampleRate = 0.0f;
    uint32_t m_blockSize = 0;
    AudioWavePair m_dry; // the block before the slots, for the on/off fade
    AudioWavePair m_mix; // the block before the slots, for the dry/wet mix
    SampleArray m_crossfade{kCrossfadeFrames};
};
