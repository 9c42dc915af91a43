#pragma once
// Tempo synchronisation of one moving thing (a deck's transport, the master
// clock) to a master unit. A unit follows its master by ratios:
//
//   own BPM e in 40..300, direct ratio off:  speed ratio = (1/e) x master BPM x master speed x factor
//                                           tempo ratio = (1/e) x master BPM x master tempo speed x factor
//   otherwise (no tempo known, or direct):  the master's speed and tempo speed x factor
//   no master, or sync off:                 both ratios = factor
//
// and then sets its speed to speed ratio x own speed, its tempo speed to
// tempo ratio x own tempo speed. The factor is the user's offset on top of
// the sync; it is recomputed whenever sync or the master changes so that the
// tempo heard does not jump. Master relations form chains without loops:
// setMaster refuses a master whose chain leads back here.
//
// Threads: every operation runs on the audio thread (other threads reach
// units only through controls); no allocation, no lock. A unit whose
// settings come from another thread (a sample slot's play mode) hands them
// over and sets them in its own step.

#include <cstdint>

class SyncUnit {
public:
    static constexpr double kMinBpm = 40.0;
    static constexpr double kMaxBpm = 300.0;

    SyncUnit() = default;
    SyncUnit(const SyncUnit&) = delete;
    SyncUnit& operator=(const SyncUnit&) = delete;
    virtual ~SyncUnit() = default;

    // ---- what a concrete unit supplies ----
    virtual void setSpeed(double speed) = 0;
    virtual void setTempoSpeed(double tempoSpeed) = 0;
    // The sync step (see the top of this file).
    virtual void update();
    // True at the top of the master chain; otherwise the master's answer.
    virtual bool canSync() const;
    // Speed and tempo speed as the unit's own control asks for them.
    virtual double ownSpeed() const = 0;
    virtual double ownTempoSpeed() const = 0;
    // The unit's tempo in beats per minute at speed 1 (0 when unknown).
    virtual double ownBpm() const = 0;
    // Position within the beat (beats; the wrap is the caller's).
    virtual double phase() const = 0;
    virtual double getSpeed() const = 0;
    virtual double getTempoSpeed() const = 0;

    // ---- master relation ----
    // Null when m is now the master (or already was); otherwise this unit,
    // which m's chain leads back to: nothing changes then.
    SyncUnit* setMaster(SyncUnit* m);
    SyncUnit* master() const { return m_master; }
    void setSyncEnabled(bool on);
    bool syncEnabled() const { return m_syncEnabled; }
    // Following a master right now (sync on and a master set).
    bool isSynced() const { return m_syncEnabled && m_master != nullptr; }
    void setDirectRatio(int32_t flag) { m_directRatio = flag; }
    int32_t directRatio() const { return m_directRatio; }

    // ---- factor ----
    double factor() const { return m_factor; }
    double bpmRatio() const { return m_bpmRatio; }
    double speedRatio() const { return m_speedRatio; }
    double tempoRatio() const { return m_tempoRatio; }
    // Factor 1, then the sync step.
    void resetTempoFactor();
    // The factor set outright; the next sync step applies it.
    void setFactor(double factor) { m_factor = factor; }
    // a, b above 0.1 (in size): factor = (b / a) / m, m the master's
    // effective tempo BPM x the BPM ratio while synced, else 1; otherwise 1.
    void setFactorFromTempo(double a, double b);
    // b = the displayed speed.
    void setFactorFromTempo(double a) { setFactorFromTempo(a, displayedSpeed()); }

    // ---- phase and tempo comparisons ----
    // Own phase minus the master's (plus, recursive, the master's own
    // difference to its master), wrapped into -0.5 <= r < 0.5; 0 without a
    // master.
    double compareWithMaster(bool recursive) const;
    double effectiveBpm() const { return ownBpm() * getSpeed(); }
    double effectiveTempoBpm() const { return ownBpm() * getTempoSpeed(); }
    // False below 40 BPM; true without a master; else within 3 BPM of the
    // master and 1/64 beat of its phase.
    bool isInSync() const;
    // The speed while it is heard to differ from the tempo speed (more than
    // 3 BPM apart, and the speed above 40 BPM), else the tempo speed.
    double displayedSpeed() const;
    // The same rule on the own speed and own tempo speed (the second test
    // stays on getSpeed).
    double ownDisplayedSpeed() const;
    double displayedBpm() const { return ownBpm() * displayedSpeed(); }
    // Own speed times the chain speed of the master.
    double chainSpeed() const;
    // x back in the source's speed: x / speed ratio (x when the ratio is
    // below 0.01 in size).
    double speedToSource(double x) const;

    // Wraps into -0.5 <= r < 0.5 by whole beats.
    static double wrapPhase(double r);

private:
    void recomputeFactor();

    bool m_syncEnabled = true;
    int32_t m_directRatio = 0;
    SyncUnit* m_master = nullptr;
    double m_factor = 1.0;
    double m_bpmRatio = 1.0;
    double m_speedRatio = 1.0;
    double m_tempoRatio = 1.0;
};
