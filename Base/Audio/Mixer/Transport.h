#pragma once
// The playback state every deck, player, mixer channel and the master clock
// carries: speed and tempo speed (clamped to -16..16), beat phase and the
// reported tempo (the owner's BPM at speed 1), driven by a TransportControl
// and tempo-synchronised through its SyncUnit base. A transport may be
// linked to another one (a player to its deck) whose position it reports.
//
// Threads: audio thread only (see SyncUnit), except the reported tempo: a
// deck's tempo command may run on the GUI thread (a tempo typed in or a
// track loaded) while the audio thread syncs against it, and the load
// thread's loop copy reads it, so it is a relaxed atomic. Speed, tempo
// speed and phase are written by the audio thread alone, but the load
// thread reads them when it has the engine pick its tempo master again after
// a load or an unload: relaxed atomics too, each value whole, the set of
// them possibly a block apart (the audio thread picks again every block).

#include <atomic>

#include "Base/Audio/Mixer/SyncUnit.h"

class TransportControl;

class Transport : public SyncUnit {
public:
    static constexpr double kSpeedLimit = 16.0;

    void setSpeed(double speed) override;
    void setTempoSpeed(double tempoSpeed) override;
    // The control's speed plus the bend offset (0 without a control).
    double ownSpeed() const override { return getControlSpeed(); }
    // The control's tempo speed (0 without a control).
    double ownTempoSpeed() const override;
    double ownBpm() const override { return getReportedValue(); }
    double phase() const override { return m_phase.load(std::memory_order_relaxed); }
    double getSpeed() const override { return m_speed.load(std::memory_order_relaxed); }
    double getTempoSpeed() const override { return m_tempoSpeed.load(std::memory_order_relaxed); }

    // The audio thread switches a deck's control while the load thread asks
    // the channel's flag: one atomic pointer.
    virtual void setTransportControl(TransportControl* control) { m_control.store(control, std::memory_order_release); }
    virtual void setReportedValue(double bpm) { m_reportedValue.store(bpm, std::memory_order_relaxed); }
    virtual void setPhase(double phase) { m_phase.store(phase, std::memory_order_relaxed); }
    virtual void setFlag(bool flag) { m_flag = flag; }
    // The control's active flag (false without a control).
    virtual bool getControlFlag() const;

    double getControlSpeed() const;
    double getReportedValue() const { return m_reportedValue.load(std::memory_order_relaxed); }
    TransportControl* transportControl() const { return m_control.load(std::memory_order_acquire); }
    void setLinkedTransport(Transport* linked) { m_linked = linked; }
    Transport* linkedTransport() const { return m_linked; }
    void setBendOffset(double offset) { m_bendOffset = offset; }
    double bendOffset() const { return m_bendOffset; }
    void setControlEnabled(bool on) { m_controlEnabled = on; }
    bool controlEnabled() const { return m_controlEnabled; }
    bool getFlag() const { return m_flag; }
    bool isMoving() const { return getSpeed() != 0.0; }
    // The control's average speed plus the bend offset (0 without a control).
    double averageSpeed() const;
    // Seconds: the linked transport's; else the control's position when the
    // control is enabled and has one; else 0.
    double getControlPosition() const;
    // The linked transport's sum plus the control's offset (seconds).
    double positionOffsetSum() const;
    // Any control along the linked chain skipping.
    bool skipping() const;

private:
    // positionOffsetSum's sum: the linked transport's, then this one's
    // control's offset added.
    double offsetSumFromEnd() const;

    std::atomic<double> m_reportedValue{0.0};
    std::atomic<double> m_phase{0.0};
    std::atomic<double> m_speed{0.0};
    std::atomic<double> m_tempoSpeed{0.0};
    double m_bendOffset = 0.0;
    std::atomic<TransportControl*> m_control{nullptr}; // not owned
    bool m_controlEnabled = true;
    bool m_flag = true;
    Transport* m_linked = nullptr;
};
