#pragma once
// The engine's tempo clock: a Transport whose tempo is the "Master Tempo"
// control and whose phase is mirrored into "Master Clock Phase". It runs on
// its own internal control at speed 1. With a master deck it follows that
// deck's tempo (through the sync step) and locks its phase to it; without
// one the "Master Tempo Pitch Bend" control bends its tempo.
//
// Threads: audio thread (advance runs once per engine block from the sync
// step); the controls it reads may be written by any thread.

#include "Base/Audio/Mixer/Transport.h"
#include "Base/Audio/Mixer/TransportControl.h"

class ControlManager;

class MasterClock : public Transport {
public:
    explicit MasterClock(ControlManager* controls);

    // The clock's speed is always 1: a speed is ignored.
    void setSpeed(double) override {}
    // Multiplies "Master Tempo" by x; kept only when the product lies
    // within 40..300.
    void setTempoSpeed(double x) override;
    double ownSpeed() const override { return 1.0; }
    double ownTempoSpeed() const override { return 1.0; }
    double getSpeed() const override { return 1.0; }
    double getTempoSpeed() const override { return getSpeed(); }
    // "Master Tempo".
    double ownBpm() const override;
    // Wrapped into -0.5 <= p < 0.5, into the phase and "Master Clock Phase".
    void setPhase(double phase) override;

    // One engine block of `ms` milliseconds: sync step, phase advance by the
    // tempo, then phase lock to the master or the pitch bend.
    void advance(double ms);

    float lastPitchBend() const { return m_lastBend; }

private:
    float readFloat(int32_t id) const;

    TransportControlInternal m_internal;
    ControlManager* m_controls;
    float m_lastBend = 0.0f;
};
