#pragma once
// What drives a Transport: internal play, a constant, or the timecode of an
// input pair. A control answers the speed it asks for, the tempo speed (the
// speed without scratching), an average speed, and, for timecode, an absolute
// position with its offset. Controls are owned outside the transport (decks
// own theirs, the engine one timecode control per input pair, the master
// clock embeds its own).
//
// Threads: read on the audio thread; the timecode control reads controls
// (atomic cells), the others plain fields set on the audio thread.

#include <atomic>
#include <cstdint>

class ControlManager;

class TransportControl {
public:
    // A control that never moves the position by an offset says so: the
    // render adds up the offsets along a deck's chain every block and asks
    // only the controls that may have one.
    explicit TransportControl(bool mayOffsetPosition = true) : m_mayOffsetPosition(mayOffsetPosition) {}
    TransportControl(const TransportControl&) = delete;
    TransportControl& operator=(const TransportControl&) = delete;
    virtual ~TransportControl() = default;

    virtual double speed() const = 0;
    virtual double tempoSpeed() const = 0;
    virtual double averageSpeed() const = 0;
    virtual bool hasAbsolutePosition() const = 0;
    // Seconds.
    virtual double position() const = 0;
    virtual double positionOffset() const = 0;
    virtual bool skipping() const = 0;
    virtual bool active() const = 0;
    // False: positionOffset() is always 0.
    bool mayOffsetPosition() const { return m_mayOffsetPosition; }

private:
    const bool m_mayOffsetPosition;
};

// Always moving at 1.0.
class TransportControlConstOne : public TransportControl {
public:
    TransportControlConstOne() : TransportControl(false) {}
    double speed() const override { return 1.0; }
    double tempoSpeed() const override { return 1.0; }
    double averageSpeed() const override { return speed(); }
    bool hasAbsolutePosition() const override { return false; }
    double position() const override { return 0.0; }
    double positionOffset() const override { return 0.0; }
    bool skipping() const override { return false; }
    bool active() const override { return true; }
};

// Internal play: the speed while running, 0 while stopped; an override
// (scratching by mouse or jog) replaces the speed while it is on.
class TransportControlInternal : public TransportControl {
public:
    TransportControlInternal() : TransportControl(false) {}
    double speed() const override { return m_overrideOn ? m_overrideSpeed : (running() ? m_speed : 0.0); }
    double tempoSpeed() const override { return m_speed; }
    double averageSpeed() const override { return speed(); }
    bool hasAbsolutePosition() const override { return false; }
    double position() const override { return 0.0; }
    double positionOffset() const override { return 0.0; }
    bool skipping() const override { return false; }
    bool active() const override { return running(); }

    void setSpeed(double speed) { m_speed = speed; }
    // Set on the audio thread; the load thread asks it when it copies a
    // deck's loop into a sample slot.
    void setRunning(bool running) { m_running.store(running, std::memory_order_relaxed); }
    void setOverrideSpeed(double speed) { m_overrideSpeed = speed; }
    void setOverrideOn(bool on) { m_overrideOn = on; }
    bool running() const { return m_running.load(std::memory_order_relaxed); }
    bool overrideOn() const { return m_overrideOn; }
    double overrideSpeed() const { return m_overrideSpeed; }

private:
    double m_speed = 1.0;
    std::atomic<bool> m_running{false};
    double m_overrideSpeed = 0.0;
    bool m_overrideOn = false;
};

// The timecode of input pair i, as its timecode input writes it into the
// controls 216..224 (channel i): pitch, stable pitch, average pitch,
// position and offset in ms (answered in seconds) and the skipping flag.
// Without a control table the speeds are 0.
class TransportControlTimecode : public TransportControl {
public:
    TransportControlTimecode(ControlManager* controls, int32_t pair) : m_controls(controls), m_pair(pair) {}

    double speed() const override;
    double tempoSpeed() const override;
    double averageSpeed() const override;
    bool hasAbsolutePosition() const override { return true; }
    double position() const override;
    double positionOffset() const override;
    bool skipping() const override;
    // Moving.
    bool active() const override { return speed() != 0.0; }

    int32_t pair() const { return m_pair; }

private:
    double read(int32_t id) const;

    ControlManager* m_controls;
    int32_t m_pair;
};
