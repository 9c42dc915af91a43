#pragma once
// The tape echo: a tape loop with a record head and a playback head. The
// echo time is the tape's transit time from one head to the other, so a
// change of speed bends the pitch of what is already on the tape. A motor
// servo moves the speed (fast with ACCL pressed, slowly without); the
// record path saturates through the measured tape curve (TapeEcho::RE201);
// record and playback equalisation, a speed-dependent playback low-pass, a
// bass and treble tone control (FILT), freeze (the tape re-records its own
// playback) and an output peak limiter complete it.
//
// Controls as the effect wrapper maps them (it applies button i before
// knob i): knob 0 setGroupKnob (group form: speed), 1 setSpeedKnob, 2
// setFeedbackKnob, 3 setFilterKnob, 4 setDryWetKnob (single form); button
// 0 setGroupOn (group form), 1 setAccel and 2 setFreeze (always), 4 setOn
// (single form). The single form is the default. The model takes no tempo.
//
// Speed: SPEED x gives f = 4.1666665 x 4^x Hz, a transit time of 1 / f
// (240 ms at 0, 120 ms at 0.5, 60 ms at 1) and a tape speed b = 0.06 f
// (0.25 .. 1). At a steady speed the playback head sits H / b frames behind
// the record head (H = 60 ms of frames): the input returns H / b + 2 frames
// later (one frame of the saturator's pipeline, one of the tape's).
//
// Levels: the record signal is counted in curve-table units (index steps
// around the operating point 149), the drive D = 18.549 units per unit of
// input, the curve's output scaled by b_s = 2.5119. The wet output is held
// to 0.9999 by a peak limiter with a 0.1 s hold and a release of one e-fold
// per second.
//
// Threads: controls, activate, deactivate and setSampleRate between blocks
// on the thread that owns the effect; process on the audio thread. Only
// setSampleRate allocates (the tape, when its length changes: 65536 frames
// at 44.1 and 48 kHz, 131072 at 88.2 and 96 kHz); process never allocates
// or locks, and relies on the audio thread's flush-to-zero mode.

#include <cstdint>
#include <memory>

#include "libs/dsp/SyncHelper.h"
#include "libs/fxcore/ParamRamp.h"
#include "libs/fxcore/TapeEchoRE201.h"

namespace Hcy::FXCORE {

class TapeEchoImpl {
public:
    // The glided parameters (targets or currents).
    struct Levels {
        float recordDrive;     // G_in, curve units per unit of input
        float dryIntoWet;      // A_d
        float feedback;        // F_b, curve units per unit of playback
        float playbackLevel;
        float headLeft, headRight;
        float trebleGainMinus1, bassGainMinus1;
        float freezeLevel;     // F
        float outputScale;     // b_s
        float wet, dry;
        float outputLeft, outputRight;
    };

    struct alignas(16) TapeFrame {
        float left;
        float right;
        float speed; // the tape speed when the frame was recorded
        float unused;
    };

    // A one-frame tape until setSampleRate; single form, everything off.
    TapeEchoImpl();
    ~TapeEchoImpl();
    TapeEchoImpl(const TapeEchoImpl&) = delete;
    TapeEchoImpl& operator=(const TapeEchoImpl&) = delete;

    // ---- controls (between blocks) ----
    void setGroupKnob(float k);
    void setSpeedKnob(float x);
    void setFeedbackKnob(float x);
    void setFilterKnob(float x);
    void setDryWetKnob(float x);
    void setGroupOn(int32_t b);
    void setAccel(int32_t b);
    void setFreeze(int32_t b);
    void setOn(int32_t b);
    void setGroupMode(bool group);
    // The speed knob position (held to 0 .. 1) through the speed curve.
    void setSpeed(float x);

    // Not on the audio thread: allocates the tape when its length changes
    // and clears it. Rates that are not positive are ignored.
    void setSampleRate(float rate);
    // Starts from rest at the speed the controls chose (reset): nothing on
    // the tape can bend yet, and a motor left at the speed it had before
    // the controls were set would wander the echo time for half a minute
    // as the servo chased it (without ACCL the speed moves 0.05 a second).
    void activate()
    {
        if (!m_active) reset();
        m_active = true;
    }
    void deactivate()
    {
        m_active = false;
        reset();
    }
    // Filters, servo and limiter at rest, the tape silent where the head
    // can read; the next sample runs a control tick.
    void reset();

    // In place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);

    // ---- state, for the wrapper and for tests ----
    Levels targets() const;
    Levels currents() const;
    // The record saturation of a record signal (curve units) at scale b_s.
    float saturate(float record, float outputScale) const;
    const TapeEcho::RE201& curve() const { return m_curve; }
    float speedHz() const { return float(m_speedObject.getValue(0)); }
    const Hcy::DSP::SyncHelper& speedObject() const { return m_speedObject; }
    float tapeSpeed() const { return m_v; }
    float tapeSpeedTarget() const { return m_speedTarget; }
    float delayFactor() const { return m_phi; }
    float headDistance() const { return m_headDistance; }
    uint32_t tapeLength() const { return m_tapeLength; }
    const TapeFrame* tape() const { return m_tape.get(); }
    uint32_t writeIndex() const { return m_write; }
    float motorRate() const { return m_motorRate; }     // per second
    float riseLimit() const { return m_riseLimit; }     // speed per second
    float fallLimit() const { return m_fallLimit; }     // speed per second
    float outputScale() const { return m_outputScale; } // b_s
    float driveScale() const { return m_driveScale; }   // D
    float limiterGain() const { return m_limiterGain; }
    float limiterThreshold() const { return m_threshold; }
    float limiterKnee() const { return m_knee; }
    int32_t limiterHoldTicks() const { return m_holdTicks; }
    float limiterReleaseFactor() const { return m_releaseFactor; }
    float bassCoefficient() const { return m_bassCoefficient; }
    float trebleCoefficient() const { return m_trebleCoefficient; }
    bool active() const { return m_active; }
    bool frozen() const { return m_frozen; }
    bool on() const { return m_on; }
    bool inputMuted() const { return m_inputMuted; }
    bool groupForm() const { return m_groupForm; }
    float sampleRate() const { return m_sampleRate; }

private:
    void applyDryWet(float x);
    void applyInputMute(bool muted);
    void applyOn(bool on);
    void applyFeedback(float x);
    void applyFilter(float x);
    void applyFreeze(bool frozen);
    void applyAccel(float x);
    void applyDrive();
    void applyFixedLevels();
    void setRateConstants(float rate);
    void resizeTape(uint32_t length);
    void clearTape(uint32_t span);

    // Stored controls and the values last applied.
    float m_groupKnob = 0.0f;
    float m_speedKnob = 0.0f;
    float m_feedbackKnob = 0.0f;
    float m_filterKnob = 0.0f;
    float m_dryWetKnob = 0.0f;
    int32_t m_groupOnButton = 0;
    int32_t m_accelButton = 0;
    int32_t m_freezeButton = 0;
    int32_t m_onButton = 0;
    float m_speed = 0.0f;
    float m_feedbackApplied = 0.0f;
    float m_filterApplied = 0.0f;
    float m_dryWetApplied = 0.0f;
    float m_accel = 0.3f;
    bool m_on = false;
    bool m_frozen = false;
    bool m_inputMuted = false;
    bool m_groupForm = false;
    bool m_active = false;

    // Fixed by construction.
    TapeEcho::RE201 m_curve;
    Hcy::DSP::SyncHelper m_speedObject;
    float m_outputScale;
    float m_driveScale;
    float m_threshold;
    float m_knee;
    int32_t m_curveIndex;
    float m_curveFraction;

    // Rate-derived.
    float m_sampleRate = 44100.0f;
    float m_w = 0.0f; // 6.283 / rate
    float m_headDistance = 0.0f;
    float m_inputHighPass = 0.0f;
    float m_recordHighPass1 = 0.0f;
    float m_recordHighPass2 = 0.0f;
    float m_recordLowPass = 0.0f;
    float m_dropoutSmoothing = 0.0f;
    float m_dropoutLevel = 0.0f;
    float m_servoRate = 0.0f;
    int32_t m_holdTicks = 1;
    float m_releaseFactor = 1.0f;

    // Set by the controls.
    float m_speedTarget = 1.0f; // v_t = b
    float m_delayBase = 1.0f;   // 1 / b
    float m_motorRate = 0.0f;
    float m_riseLimit = 0.0f;
    float m_fallLimit = 0.0f;
    float m_trebleCoefficient = 0.0f;
    float m_bassCoefficient = 0.0f;

    // Glides (20 ms): 0 (G_in, A_d, F_b, playback level), 1 (head gains,
    // treble and bass shelf gains - 1), 2 (second head, -, F, b_s), 3 (wet,
    // dry, output gains).
    ParamRamp<4> m_params;
    ControlClock m_clock;

    // Servo.
    float m_phi = 1.0f;
    float m_v = 1.0f;

    // Filter states, per channel.
    float m_inputState[2] = {};
    float m_playback[2] = {};
    float m_trebleState[2] = {};
    float m_bassState[2] = {};
    float m_record1[2] = {};
    float m_record2[2] = {};
    float m_band[2] = {};
    float m_low[2] = {};
    float m_saturated[2] = {};
    float m_dropout = 0.0f;
    float m_playbackCoefficient = 0.0f;

    // Limiter.
    float m_limiterGain = 1.0f;
    int32_t m_holdCounter = 0;
    float m_releaseMultiplier = 1.0f;

    // Tape.
    std::unique_ptr<TapeFrame[]> m_tape;
    uint32_t m_tapeLength = 0;
    uint32_t m_tapeMask = 0;
    uint32_t m_write = 0;
    int32_t m_lastHeadOffset = 0; // frames behind the write index of the last read
};

} // namespace Hcy::FXCORE
