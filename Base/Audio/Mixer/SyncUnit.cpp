/*
 * Derives a unit's speed and tempo speed from its master's, one step per update(). That step reads
 * the master's current values, stores the ratios and hands the results to setSpeed and
 * setTempoSpeed. Changing the master or the sync switch recomputes just the factor, so the new
 * relation takes effect at the next update().
 */
#include "Base/Audio/Mixer/SyncUnit.h"

#include <cmath>

// Half a beat maps to the lower end: 0.5 gives -0.5, and 0.75 gives -0.25.
double SyncUnit::wrapPhase(double r) { return r - std::floor(r + 0.5); }

void SyncUnit::update()
{
    const double a = ownSpeed();
    const double b = ownTempoSpeed();
    double d = 1.0;
    double t = 1.0;
    if (isSynced()) {
        const double e = ownBpm();
        if (e >= kMinBpm && e <= kMaxBpm && directRatio() == 0) {
            // At 120 BPM under a master running at 126, d is 126 / 120 = 1.05.
            m_bpmRatio = 1.0 / e;
            d = m_bpmRatio * m_master->effectiveBpm();
            t = m_bpmRatio * m_master->effectiveTempoBpm();
        } else {
            // Without a usable tempo of its own the unit cannot match
            // tempos: it moves like its master.
            m_bpmRatio = 1.0;
            d = m_master->getSpeed();
            t = m_master->getTempoSpeed();
        }
    }
    const double f = factor();
    m_speedRatio = d * f;
    m_tempoRatio = t * f;
    setSpeed(m_speedRatio * a);
    setTempoSpeed(m_tempoRatio * b);
}

bool SyncUnit::canSync() const { return m_master ? m_master->canSync() : true; }

SyncUnit* SyncUnit::setMaster(SyncUnit* m)
{
    if (m == m_master) return nullptr;
    // The walk starts at m itself, so a unit is also refused as its own master. It ends because
    // existing chains have no loops.
    for (const SyncUnit* u = m; u; u = u->m_master)
        if (u == this) return this;
    m_master = m;
    recomputeFactor();
    return nullptr;
}

void SyncUnit::setSyncEnabled(bool on)
{
    m_syncEnabled = on;
    recomputeFactor();
}

void SyncUnit::recomputeFactor()
{
    const double b = ownTempoSpeed();
    if (isSynced()) {
        // Cancels the own tempo speed that update() multiplies in, so the unit lands on the
        // master's tempo; near zero the division is avoided.
        setFactor(std::fabs(b) > 0.1 ? 1.0 / b : 1.0);
    } else {
        // Leaving sync keeps the tempo in use: the factor carries it.
        const double t = getTempoSpeed();
        // With t 1.05 and b 1.02, the unsynced update() yields t / b x b, again 1.05.
        setFactor((std::fabs(t) > 0.1 && std::fabs(b) > 0.1) ? t / b : 1.0);
    }
}

void SyncUnit::resetTempoFactor()
{
    setFactor(1.0);
    update();
}

void SyncUnit::setFactorFromTempo(double a, double b)
{
    if (std::fabs(a) > 0.1 && std::fabs(b) > 0.1) {
        // Uses the BPM ratio stored by the last update(). Dividing by m takes out the master's
        // share, which update() multiplies back in.
        const double m = isSynced() ? m_master->effectiveTempoBpm() * m_bpmRatio : 1.0;
        setFactor(m != 0.0 ? (b / a) / m : 1.0);
    } else {
        setFactor(1.0);
    }
}

double SyncUnit::compareWithMaster(bool recursive) const
{
    if (!m_master) return 0.0;
    double r = phase() - m_master->phase();
    if (recursive) r += m_master->compareWithMaster(true);
    return wrapPhase(r);
}

bool SyncUnit::isInSync() const
{
    if (ownBpm() < kMinBpm) return false;
    if (!m_master) return true;
    return std::fabs(effectiveBpm() - m_master->effectiveBpm()) <= 3.0 &&
           std::fabs(compareWithMaster(true)) <= 1.0 / 64.0;
}

double SyncUnit::displayedSpeed() const
{
    const double bpm = ownBpm();
    const double speed = getSpeed();
    const double tempo = getTempoSpeed();
    // At 120 BPM, tempo 1.0 and speed 0.97 lie 3.6 BPM apart, so the speed is shown; a negative
    // speed fails the second test and shows the tempo.
    return (bpm * std::fabs(tempo - speed) > 3.0 && bpm * speed > 40.0) ? speed : tempo;
}

double SyncUnit::ownDisplayedSpeed() const
{
    const double bpm = ownBpm();
    const double speed = ownSpeed();
    const double tempo = ownTempoSpeed();
    return (bpm * std::fabs(tempo - speed) > 3.0 && bpm * getSpeed() > 40.0) ? speed : tempo;
}

double SyncUnit::chainSpeed() const { return ownSpeed() * (m_master ? m_master->chainSpeed() : 1.0); }

double SyncUnit::speedToSource(double x) const
{
    return std::fabs(m_speedRatio) > 0.01 ? x / m_speedRatio : x;
}
