/*
 * Runs a block through a row of effect places, one after another on the same buffer, and blends
 * the result with the untouched input. Setters and text getters check the place number and hand
 * over to the place, which stores the values itself. The unit's own state is the chosen types, the
 * mode and whether it was on in the last processed block. That flag, written at the end of
 * process, lets isAtRest and passSilence tell a finished switch from one still to fade. setFormat
 * sizes the copy buffers, so it has to come before process.
 */
#include "Base/Audio/Effects/FXUnit.h"

#include "libs/fx4/FX4ProcessBlock.h"

FXUnit::FXUnit(uint32_t kind) : MixerEffect(kind)
{
    for (uint32_t s = 0; s < kSlots; ++s) {
        m_slots[s] = FXSlot::create();
        m_chosen[s].store(-1, std::memory_order_relaxed);
    }
}

// Letting go of the pointers releases the places rather than deleting them outright: one with a
// GUI job still queued outlives the unit.
FXUnit::~FXUnit() = default;

void FXUnit::setFormat(float sampleRate, uint32_t blockSize)
{
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    for (const std::shared_ptr<FXSlot>& slot : m_slots) slot->setFormat(sampleRate, blockSize);
    m_dry.setRateAndResize(blockSize, int32_t(sampleRate));
    m_mix.setRateAndResize(blockSize, int32_t(sampleRate));
}

bool FXUnit::selectEffect(uint32_t slot, int32_t type)
{
    if (slot >= kSlots) return false;
    // Stored before the count moves, so a reader who sees the new count also sees the new type. It
    // stays recorded even when requestEffect returns false, and can then differ from the type in
    // use.
    m_chosen[slot].store(type, std::memory_order_relaxed);
    FXSlot::noteNameChange();
    return m_slots[slot]->requestEffect(type);
}

void FXUnit::setAllSlots(bool enabled)
{
    for (const std::shared_ptr<FXSlot>& slot : m_slots) slot->setEnabled(enabled);
}

bool FXUnit::allSlotsEnabled() const
{
    for (const std::shared_ptr<FXSlot>& slot : m_slots)
        if (!slot->isEnabled()) return false;
    return true;
}

void FXUnit::setMode(int32_t mode)
{
    // Any nonzero mode counts as group form: 5 becomes 1, so the first place gets group mode and
    // the later ones are disabled. The first place's own enabled state is left alone.
    const int32_t m = mode == 0 ? 0 : 1;
    if (m_mode.exchange(m, std::memory_order_relaxed) != m) Hcy::GP::countChange();
    for (uint32_t s = 0; s < kSlots; ++s) {
        m_slots[s]->setGroupMode(m == 1);
        if (s > 0) m_slots[s]->setEnabled(m == 0);
    }
}

void FXUnit::setSlotKnob(uint32_t slot, uint32_t knob, float value)
{
    if (slot < kSlots) m_slots[slot]->setKnob(knob, value);
}

float FXUnit::slotKnob(uint32_t slot, uint32_t knob) const
{
    return slot < kSlots ? m_slots[slot]->knob(knob) : 0.0f;
}

void FXUnit::setSlotButton(uint32_t slot, uint32_t button, int32_t value)
{
    if (slot < kSlots) m_slots[slot]->setButton(button, value);
}

int32_t FXUnit::slotButton(uint32_t slot, uint32_t button) const
{
    return slot < kSlots ? m_slots[slot]->button(button) : 0;
}

void FXUnit::slotValueText(uint32_t slot, uint32_t index, Hcy::GP::String& out) const
{
    if (slot < kSlots) m_slots[slot]->valueText(index, out);
    else out.clear();
}

void FXUnit::slotKnobName(uint32_t slot, uint32_t index, Hcy::GP::String& out) const
{
    if (slot < kSlots) m_slots[slot]->knobName(index, out);
    else out.clear();
}

void FXUnit::slotButtonName(uint32_t slot, uint32_t index, Hcy::GP::String& out) const
{
    if (slot < kSlots) m_slots[slot]->buttonName(index, out);
    else out.clear();
}

void FXUnit::resetLfo()
{
    for (const std::shared_ptr<FXSlot>& slot : m_slots) slot->resetLfo();
}

bool FXUnit::isSettled() const
{
    for (const std::shared_ptr<FXSlot>& slot : m_slots)
        if (!slot->isSettled()) return false;
    return true;
}

bool FXUnit::isAtRest() const
{
    // Silence through the dry/wet mix stays silence (both shares are at
    // least zero); a switch still to fade is not at rest.
    const bool on = isOn();
    if (on != m_wasOn) return false;
    // While off, process leaves the buffer untouched and skips the places, so an effect waiting in
    // one does not keep the unit awake.
    if (!on) return true;
    for (const std::shared_ptr<FXSlot>& slot : m_slots)
        if (!slot->isAtRest()) return false;
    return true;
}

void FXUnit::passSilence(uint32_t frames)
{
    // What process does besides its sound.
    if (mode() == 0) m_dryWet.store(1.0f, std::memory_order_relaxed);
    if (m_wasOn)
        for (const std::shared_ptr<FXSlot>& slot : m_slots) slot->passSilence(frames);
}

void FXUnit::process(AudioWavePair& buffer, const MixerEffectTiming& timing)
{
    Hcy::FX4::FX4ProcessBlock block;
    block.left = buffer.left();
    block.right = buffer.right();
    block.frames = buffer.frames();
    block.beatPhase = timing.beatPhase;
    block.tempo = timing.tempo;

    // In the single form the effect's own dry/wet knob applies.
    if (mode() == 0) m_dryWet.store(1.0f, std::memory_order_relaxed);
    const bool on = isOn();
    // Read once, so that the copy before the places and the mix after them agree even if the
    // control moves meanwhile.
    const float wet = dryWet();
    const uint32_t frames = buffer.frames();
    const bool changed = on != m_wasOn;
    // Copies into a buffer shorter than the block are skipped; the fade then
    // mixes what that buffer held.
    if (changed) m_dry.copyFrom(buffer, frames);

    // The block that switches off still runs the places, as their sound is needed for the fade
    // out.
    if (on || m_wasOn) {
        // Taken before the places overwrite the buffer. With wet 0.25 the result is 0.75 of this
        // copy plus 0.25 of the processed sound.
        if (wet != 1.0f) m_mix.copyFrom(buffer, frames);
        for (const std::shared_ptr<FXSlot>& slot : m_slots) slot->process(buffer, block);
        if (wet != 1.0f) {
            m_mix.scale(1.0f - wet);
            buffer.scale(wet);
            buffer.add(m_mix);
        }
    }

    if (changed && on) {
        // Switched on: from the dry block to the processed one.
        m_crossfade.fadeOut(m_dry, 0, 0);
        m_crossfade.fadeIn(buffer, 0, 0);
        buffer.addFrom(m_dry, 0, 0, kCrossfadeFrames);
    } else if (changed) {
        // Switched off: from the processed block to the dry one, which then
        // stands for the whole block.
        m_crossfade.fadeOut(buffer, 0, 0);
        m_crossfade.fadeIn(m_dry, 0, 0);
        // Summed in the dry copy because the rest of the buffer, past the fade, still holds
        // processed sound until the copy back replaces it.
        m_dry.addFrom(buffer, 0, 0, kCrossfadeFrames);
        buffer.copyFrom(m_dry, frames);
    }
    m_wasOn = on;
}
