#include "Base/Audio/Effects/FXUnit.h"

void FXUnit::setFormat(float sampleRate, uint32_t blockSize)
{
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
}

void FXUnit::setAllSlots(bool enabled)
{
    for (Slot& slot : m_slots) slot.enabled.store(enabled, std::memory_order_relaxed);
}

bool FXUnit::allSlotsEnabled() const
{
    for (const Slot& slot : m_slots)
        if (!slot.enabled.load(std::memory_order_relaxed)) return false;
    return true;
}

void FXUnit::setSlotKnob(uint32_t slot, uint32_t knob, float value)
{
    if (slot < kSlots && knob < kKnobs) m_slots[slot].knobs[knob].store(value, std::memory_order_relaxed);
}

float FXUnit::slotKnob(uint32_t slot, uint32_t knob) const
{
    return slot < kSlots && knob < kKnobs ? m_slots[slot].knobs[knob].load(std::memory_order_relaxed) : 0.0f;
}

void FXUnit::setSlotButton(uint32_t slot, uint32_t button, int32_t value)
{
    if (slot < kSlots && button < kButtons) m_slots[slot].buttons[button].store(value, std::memory_order_relaxed);
}

int32_t FXUnit::slotButton(uint32_t slot, uint32_t button) const
{
    return slot < kSlots && button < kButtons ? m_slots[slot].buttons[button].load(std::memory_order_relaxed) : 0;
}

void FXUnit::process(AudioWavePair&, const MixerEffectTiming&)
{
    // No slot holds an effect that processes: what comes in goes out
    // unchanged. A restart request is taken here, so the next one starts
    // from a clear state.
    m_lfoRestart.store(false, std::memory_order_relaxed);
}

void FXUnit::setSlotEffect(uint32_t slot, int32_t type)
{
    if (slot >= kSlots || type < -1) return;
    m_slots[slot].effect.store(type, std::memory_order_relaxed);
}
