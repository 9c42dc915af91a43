/*
 * Connects the beat-mangling engine to the effect interface. Knob, button and mode changes go
 * straight to the engine whether or not the effect is active, while audio reaches it only between
 * activate and deactivate. Value texts come from the stored knob values, so displaying them reads
 * no engine state.
 */
#include "libs/fx4/BeatMangler2.h"

#include <cmath>
#include <cstdio>

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

namespace {
constinit const BeatMangler2::StaticProperties g_properties;
}

const BeatMangler2::StaticProperties& BeatMangler2::staticProperties() { return g_properties; }

BeatMangler2::BeatMangler2() : m_engine(new Hcy::FXCORE::BeatMangler2Impl()) {}

BeatMangler2::~BeatMangler2() = default;

void BeatMangler2::setSampleRate(float rate) { m_engine->reset(rate); }

void BeatMangler2::activate()
{
    // A repeated activate without a deactivate in between ends here, so a running engine is not
    // prepared a second time.
    if (m_prepared) return;
    m_engine->prepare();
    m_prepared = true;
}

// The buffers stay: the next activate starts a new warm-up over them.
void BeatMangler2::deactivate() { m_prepared = false; }

void BeatMangler2::process(FX4ProcessBlock& block)
{
    // Returning early leaves the block untouched, so an inactive effect passes its input through
    // dry.
    if (!m_prepared || !block.left || !block.right) return;
    // The effect records what it plays and plays it again, so a non-finite
    // sample would come back for as long as the recording lasts: it never
    // goes in.
    Hcy::FXCORE::zeroNonFinite(block.left, block.frames);
    Hcy::FXCORE::zeroNonFinite(block.right, block.frames);
    m_engine->processBlock(block.left, block.right, block.frames, block.beatPhase, block.tempo);
}

void BeatMangler2::setGroupMode(bool group) { m_engine->setMode(group ? 1.0f : 0.0f); }

void BeatMangler2::applyKnob(int32_t knob, float value)
{
    if (knob >= 0 && knob <= 4) m_engine->setKnob(knob, value);
}

void BeatMangler2::setButton(int32_t button, int32_t value)
{
    // Button 3 (RST) is filtered out here together with numbers outside 0 to 4.
    if (button >= 0 && button <= 4 && button != 3) m_engine->setButton(button, float(value));
}

void BeatMangler2::getValueText(int32_t knob, char* text, size_t size) const
{
    if (!text || size == 0) return;
    // The range check comes before the array access; an unknown knob counts as 0 and ends in the
    // base class's text.
    const float v = knob >= 0 && knob < kKnobs ? knobValues[knob].load(std::memory_order_relaxed) : 0.0f;
    if (knob == 1) {
        std::snprintf(text, size, "%s",
                      Hcy::FXCORE::BeatMangler2Impl::lengthLabel(Hcy::FXCORE::BeatMangler2Impl::lengthIndexOf(v)));
    } else if (knob == 3) {
        // Both halves count up towards the centre: 0.25 gives "50", 0.75 gives 100 - 50 = "G50"
        // and 1.0 gives "G 0". Exactly 0.5 reaches OFF.
        if (v < 0.5f) std::snprintf(text, size, "%2.0f", double(v) * 200.0);
        else if (v > 0.5f) std::snprintf(text, size, "G%2.0f", 100.0 - (double(v) - 0.5) * 200.0);
        else std::snprintf(text, size, "OFF");
    } else {
        FX4Effect::getValueText(knob, text, size);
    }
}

const char* BeatMangler2::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "BTMNG";
    case 1: return "LEN";
    case 2: return "ROT";
    case 3: return "GATE";
    case 4: return "D/W";
    default: return "";
    }
}

const char* BeatMangler2::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "ON";
    case 1: return "REV";
    case 2: return "WRP";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

} // namespace Hcy::FX4
