/*
 * Answers the timecode queries by looking up one control per query and reading its value for the
 * input pair. Nothing is cached here, so successive queries may see different updates.
 */
#include "Base/Audio/Mixer/TransportControl.h"

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

double TransportControlTimecode::read(int32_t id) const
{
    const Control* c = m_controls ? m_controls->control(id) : nullptr;
    // A missing table or control reads as 0, so skipping() then answers false.
    return c ? c->currentValue(m_pair).toDouble() : 0.0;
}

double TransportControlTimecode::speed() const { return read(EngineControl::kDeckScratchPitch); }
double TransportControlTimecode::tempoSpeed() const { return read(EngineControl::kDeckScratchPitchStable); }
double TransportControlTimecode::averageSpeed() const { return read(EngineControl::kDeckScratchPitchAvg); }
// Milliseconds to seconds: 1500 answers 1.5.
double TransportControlTimecode::position() const { return read(EngineControl::kDeckScratchPosition) * 0.001; }
double TransportControlTimecode::positionOffset() const
{
    return read(EngineControl::kDeckScratchPositionOffset) * 0.001;
}
bool TransportControlTimecode::skipping() const { return read(EngineControl::kDeckScratchHugeSkipping) != 0.0; }
