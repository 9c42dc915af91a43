#include "libs/fx4/ReverseGrains.h"

#include "libs/fxcore/StateRecovery.h"

namespace Hcy::FX4 {

namespace {
constinit const ReverseGrains::StaticProperties g_properties;
}

const ReverseGrains::StaticProperties& ReverseGrains::staticProperties() { return g_properties; }

ReverseGrains::ReverseGrains() : m_engine(new Hcy::FXCORE::ReverseGrainsImpl()) {}

ReverseGrains::~ReverseGrains() = default;

void ReverseGrains::setSampleRate(float rate) { m_engine->reset(rate); }

// The tempo arrives with each block; until the first, one beat per second.
void ReverseGrains::activate()
{
    if (m_prepared) return;
    m_engine->setTempoInput(1.0f);
    m_engine->prepare();
    m_prepared = true;
}

// The rings stay: the next activate starts a new startup over them.
void ReverseGrains::deactivate() { m_prepared = false; }

void ReverseGrains::process(FX4ProcessBlock& block)
{
    if (!m_prepared || !block.left || !block.right) return;
    // The effect records what it plays and plays it again, so a non-finite
    // sample would come back for as long as the recording lasts: it never
    // goes in.
    Hcy::FXCORE::zeroNonFinite(block.left, block.frames);
    Hcy::FXCORE::zeroNonFinite(block.right, block.frames);
    m_engine->processBlock(block.left, block.right, block.frames, block.tempo);
}

void ReverseGrains::setGroupMode(bool group) { m_engine->setMode(group ? 1.0f : 0.0f); }

void ReverseGrains::applyKnob(int32_t knob, float value)
{
    if (knob >= 0 && knob <= 4) m_engine->setKnob(knob, value);
}

void ReverseGrains::setButton(int32_t button, int32_t value)
{
    if (button >= 0 && button <= 4 && button != 3) m_engine->setButton(button, float(value));
}

const char* ReverseGrains::getKnobName(int32_t knob) const
{
    switch (knob) {
    case 0: return "REVGR";
    case 1: return "SPEED";
    case 2: return "GRAIN";
    case 3: return "PITCH";
    case 4: return "D/W";
    default: return "";
    }
}

const char* ReverseGrains::getButtonName(int32_t button) const
{
    switch (button) {
    case 0: return "ON";
    case 1: return "FWD";
    case 2: return "INV";
    case 3: return "RST";
    case 4: return "ON";
    default: return "";
    }
}

} // namespace Hcy::FX4
