/*
 * Forwards the effect interface to a slice engine whose variant the derived class chooses at
 * construction. Control changes reach the engine at any time, but audio only while the effect is
 * active. Names and value texts come from free functions of the slicing code, so they need no
 * engine state.
 */
#include "libs/fx4/BeatSlicerBase.h"

#include "libs/fx4/SliceEngine.h"
#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

BeatSlicerBase::BeatSlicerBase(Slicing::Variant variant) : m_engine(new Slicing::SliceEngine(variant)) {}

// Defined here because the header only forward-declares SliceEngine, and unique_ptr needs the
// complete type to delete it.
BeatSlicerBase::~BeatSlicerBase() = default;

void BeatSlicerBase::activate()
{
    if (m_active) return;
    m_engine->activate();
    m_active = true;
}

void BeatSlicerBase::deactivate() { m_active = false; }

void BeatSlicerBase::setSampleRate(float rate) { m_engine->setSampleRate(rate); }

void BeatSlicerBase::process(FX4ProcessBlock& block)
{
    // While inactive, or with a channel missing, the block keeps its input unchanged.
    if (!m_active || !block.left || !block.right) return;
    // The effect records what it plays and plays it again, so a non-finite
    // sample would come back for as long as the recording lasts: it never
    // goes in.
    Hcy::FXCORE::zeroNonFinite(block.left, block.frames);
    Hcy::FXCORE::zeroNonFinite(block.right, block.frames);
    m_engine->process(block.left, block.right, block.frames, block.beatPhase, block.tempo);
}

void BeatSlicerBase::setGroupMode(bool group) { m_engine->setGroupMode(group); }

void BeatSlicerBase::getValueText(int32_t knob, char* text, size_t size) const
{
    if (!text || size == 0) return;
    // The range check guards the array access. When valueText returns false, the base class writes
    // the text instead.
    if (knob >= 0 && knob < kKnobs &&
        Slicing::valueText(knob, knobValues[knob].load(std::memory_order_relaxed), text, size))
        return;
    FX4Effect::getValueText(knob, text, size);
}

const char* BeatSlicerBase::getKnobName(int32_t knob) const { return Slicing::knobName(knob); }

const char* BeatSlicerBase::getButtonName(int32_t button) const { return Slicing::buttonName(button); }

void BeatSlicerBase::applyKnob(int32_t knob, float value) { m_engine->setKnob(knob, value); }

void BeatSlicerBase::setButton(int32_t button, int32_t value) { m_engine->setButton(button, value); }

int32_t BeatSlicerBase::ringFrames() const { return m_engine->ringFrames(); }

} // namespace Hcy::FX4
