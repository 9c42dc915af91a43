#include "Base/Audio/Effects/FXUnit.h"

void FXUnit::setFormat(float sampleRate, uint32_t blockSize)
{
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
}

void FXUnit::setAllSlots(bool enabled)
{
    for (Slot& slot : m_slots) slot.enabled = enabled;
}

bool FXUnit::allSlotsEnabled() const
{
    for (const Slot& slot : m_slots)
        if (!slot.enabled) return false;
    return true;
}

void FXUnit::setSlotKnob(uint32_t slot, uint32_t knob, float value)
{
    if (slot < kSlots && knob < kKnobs) m_slots[slot].knobs[knob] = value;
}

float FXUnit::slotKnob(uint32_t slot, uint32_t knob) const
{
    return slot < kSlots && knob < kKnobs ? m_slots[slot].knobs[knob] : 0.0f;
}

void FXUnit::setSlotButton(uint32_t slot, uint32_t button, int32_t value)
{
    if (slot < kSlots && button < kButtons) m_slots[slot].buttons[button] = value;
}

int32_t FXUnit::slotButton(uint32_t slot, uint32_t button) const
{
    return slot < kSlots && button < kButtons ? m_slots[slot].buttons[button] : 0;
}

void FXUnit::process(AudioWavePair&, const MixerEffectTiming&)
{
    // No slot holds an effect: what comes in goes out unchanged.
}

void FXUnit::setSlotEffect(uint32_t slot, int32_t type)
{
    if (slot >= kSlots || type < -1) return;
    m_slots[slot].effect = type;
}
