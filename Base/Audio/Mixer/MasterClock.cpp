/*
 * Turns block lengths into a beat phase at a tempo that lives in a control, not in this object.
 * Each advance moves the phase by time, then either corrects it against the master deck or applies
 * a changed pitch bend to the stored tempo. Without a manager or control, reads give 0, so time
 * adds nothing to the phase.
 */
#include "Base/Audio/Mixer/MasterClock.h"

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

using namespace EngineControl;

MasterClock::MasterClock(ControlManager* controls) : m_controls(controls)
{
    m_internal.setRunning(true);
    m_internal.setSpeed(1.0);
    // Done in the body, since the Transport base is constructed before m_internal exists.
    Transport::setTransportControl(&m_internal);
}

float MasterClock::readFloat(int32_t id) const
{
    const Control* c = m_controls ? m_controls->control(id) : nullptr;
    return c ? float(c->currentValue(0).toDouble()) : 0.0f;
}

double MasterClock::ownBpm() const { return readFloat(kMasterTempo); }

void MasterClock::setTempoSpeed(double x)
{
    Control* tempo = m_controls ? m_controls->control(kMasterTempo) : nullptr;
    if (!tempo) return;
    const double product = tempo->currentValue(0).toDouble() * x;
    if (product >= kMinBpm && product <= kMaxBpm) tempo->setValue(0, ControlValue::fromFloat(float(product)), true);
}

void MasterClock::setPhase(double phase)
{
    const double wrapped = wrapPhase(phase);
    // The phase moves every block with time alone; a resting engine moves
    // it on through this same call (SorvaneEngine::restBlock), so its
    // writes are not changes that end the rest.
    if (Control* c = m_controls ? m_controls->control(kMasterClockPhase) : nullptr)
        c->setValueWrapped(0, ControlValue::fromFloat(float(wrapped)), Control::Counted::No);
    Transport::setPhase(wrapped);
}

void MasterClock::advance(double ms)
{
    update();
    // In beats: 120 BPM over 10 ms adds 0.02.
    setPhase(phase() + ownBpm() * ms * (1.0 / 60000.0));
    if (isSynced()) {
        // Locked to the master deck: its phase wins.
        setPhase(phase() - compareWithMaster(true));
        return;
    }
    // Not reached while synced, so a bend changed meanwhile takes effect in the first block after
    // the sync ends.
    const float bend = readFloat(kMasterTempoPitchBend);
    if (bend != m_lastBend) {
        const float previous = m_lastBend;
        m_lastBend = bend;
        if (Control* tempo = m_controls ? m_controls->control(kMasterTempo) : nullptr) {
            // The old bend is divided out first, so bends do not pile up: 120 at bend 0.02 becomes
            // 122.4, and back at 0 it is 120 again.
            const double t = tempo->currentValue(0).toDouble() / (1.0 + previous) * (1.0 + bend);
            tempo->setValue(0, ControlValue::fromFloat(float(t)), true);
        }
    }
}
