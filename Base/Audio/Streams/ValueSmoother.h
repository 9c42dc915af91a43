#pragma once
// Smooths a control value once per engine block. Mode 0 slews the output
// toward each new input by a bounded step; modes 1 and 2 turn deltas added
// with addDelta (jog and scratch movements) into a second-order velocity
// output, mode 2 adding the input on top.
//
// Threads: a value of the audio thread (no allocation, no lock); its owner
// sets the format outside it.

#include <cstdint>

class ValueSmoother {
public:
    enum Mode : int32_t {
        Slew = 0,      // output moves toward the input by at most the slew step per block
        Follow = 1,    // output = gain x velocity of the position
        FollowAdd = 2, // the same plus the input
    };

    ValueSmoother() { setFormat(44100.0f, 128); }

    // Recomputes the block-time constants. A rate of 0 or less or a block
    // of 0 frames keeps the current format: it has no block time.
    void setFormat(float sampleRate, uint32_t blockFrames);
    // Leaving mode 0 zeroes the follower's state and takes the current
    // output over as its velocity, so the output does not jump.
    void setMode(int32_t mode);
    void setModeFollow() { setMode(Follow); }
    // Moves the target by x x 8192; the position then heads for it at
    // (target - position) x scale per block, with `clamp` no faster than
    // the clamp speed.
    void addDelta(float x, bool clamp);
    // One block: returns the new output.
    float process(float x);
    // The next mode-0 value passes unchanged.
    void jumpNext() { m_takeNext = true; }
    // Motion and output back to zero (format and mode kept): a follower
    // that has come to rest starts its next movement from a clean origin.
    void rest() { m_position = m_target = m_step = m_second = m_velocity = m_output = 0.0f; }

    int32_t mode() const { return m_mode; }
    float output() const { return m_output; }
    float position() const { return m_position; }
    float target() const { return m_target; }
    float velocity() const { return m_velocity; }
    float secondOrder() const { return m_second; }
    float sampleRate() const { return m_sampleRate; }
    uint32_t blockFrames() const { return m_blockFrames; }
    float blockTime() const { return m_blockTime; }
    float slewStep() const { return m_slewStep; }
    float gain() const { return m_gain; }
    float scale() const { return m_scale; }
    float clampSpeed() const { return m_clamp; }
    float coefficient() const { return m_coefficient; }

private:
    float m_sampleRate = 44100.0f;
    uint32_t m_blockFrames = 128;
    float m_blockTime = 0.0f;
    float m_slewStep = 0.0f;
    float m_gain = 0.0f;
    float m_scale = 0.0f;
    float m_clamp = 0.0f;
    float m_coefficient = 0.0f;

    int32_t m_mode = Slew;
    bool m_takeNext = false;
    float m_position = 0.0f;
    float m_target = 0.0f;
    float m_step = 0.0f;
    float m_second = 0.0f; // second-order state
    float m_velocity = 0.0f;
    float m_output = 0.0f;
};
