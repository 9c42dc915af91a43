#include "libs/fx4/TurntableFX.h"

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

namespace {
constinit const TurntableFX::StaticProperties g_properties;
}

const TurntableFX::StaticProperties& TurntableFX::staticProperties() { return g_properties; }

TurntableFX::TurntableFX() : m_engine(new Hcy::FXCORE::TurntableFXImpl()) {}

TurntableFX::~TurntableFX() = default;

void TurntableFX::setSampleRate(float rate) { m_engine->reset(rate); }

void TurntableFX::activate()
{
    if (m_prepared) return;
    m_engine->prepare();
    m_prepared = true;
}

// The rings stay: the next activate starts a new warm-up over them.
void TurntableFX::deactivate() { m_prepared = false; }

void TurntableFX::process(FX4ProcessBlock& block)
{
    if (!m_prepared || !block.left || !block.right) return;
    // The effect records what it plays and plays it again, so a non-finite
    // sample would come back for as long as the recording lasts: it never
    // goes in.
    Hcy::FXCORE::zeroNonFinite(block.left, block.frames);
    Hcy::FXCORE::zeroNonFinite(block.right, block.frames);
    m_engine->processBlock(block.left, block.right, block.frames, block.tempo);
}

void TurntableFX::setGroupMode(bool group) { m_engine->setMode(group ? 1.0f : 0.0f); }

void TurntableFX::applyKnob(int32_t knob, float value)
{
    if (knob >= 0 && knob <= 4) m_engine->setKnob(knob, value);
}

void TurntableFX::setButton(int32_t button, int32_t value)
{
    if (button >= 0 && button <= 4 && button != 3) m_engine->setButton(button, float(value));
}

const char* TurntableFX::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "TTFX";
    case 1: return "B.SPD";
    case 2: return "R.SPD";
    case 3: return "AMNT";
    case 4: return "D/W";
    default: return "";
    }
}

const char* TurntableFX::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "ON";
    case 1: return "REW";
    case 2: return "RCK";
    case 3: return "RST";
    case 4: return "BRK";
    default: return "";
    }
}

} // namespace Hcy::FX4
