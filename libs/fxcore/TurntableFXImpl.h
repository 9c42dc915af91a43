#pragma once
// The engine of the turntable effect: brake, rewind and rock on a record
// that is the last few seconds of the input, evaluated one stereo frame at a
// time through four stages, each transparent while idle:
//
//   1. spin-up (input ring): after a brake is released the record spins up
//      from where it stood and rejoins the music a whole number of bars
//      behind the live input, then crossfades to it in 200 frames;
//   2. rewind (rewind ring): slows down, stops and winds backwards towards
//      16 times speed; released, it returns to rest by 3c per frame;
//   3. rock (rock ring): rocks around the moment of the press, in time with
//      the tempo, never beyond the newest recorded frame;
//   4. brake (brake ring): slows the record linearly to a standstill in N
//      frames.
// A 5 Hz DC blocker takes the stood-still sample out of the wet signal.
//
// Units: positions and lengths in frames (positions that move at fractional
// speeds in doubles), tempo in beats per second (anything not above 0.01,
// or not finite, counts as 0.01), speeds in times normal playback.
//
// Threads: the constructor and reset allocate and run off the audio thread
// (reset sizes the rings by the rate: 300,000 frames up to 48 kHz, 600,000
// up to 96 kHz, 1,200,000 above, so that a spin-up's lag of up to half a
// brake and a bar fits at slow tempos as well). prepare, the setters and
// processBlock never allocate, lock or wait; one thread at a time calls
// them.

#include <cstdint>
#include <memory>

namespace Hcy::FXCORE {

class TurntableFXImpl {
public:
    static constexpr int32_t kRateRows = 7;
    // Rocking cycles per beat by the rock rate knob (knob x 6 rounded, held
    // to 0..6).
    static float rockCyclesPerBeat(float knob);
    static int32_t ringFramesFor(float sampleRate);

    TurntableFXImpl();
    ~TurntableFXImpl();
    TurntableFXImpl(const TurntableFXImpl&) = delete;
    TurntableFXImpl& operator=(const TurntableFXImpl&) = delete;

    // Zeroes everything, rings included, and stores the rate; reallocates
    // the rings when the rate needs another length. Off the audio thread.
    void reset(float sampleRate);
    // Derives every value from the rate, the inputs and a placeholder tempo
    // of one beat per second, and starts the ten-beat warm-up (no button
    // engages during it).
    void prepare();

    void setMode(float group);
    void setKnob(int32_t knob, float value);     // 0..4
    void setButton(int32_t button, float value); // 0, 1, 2, 4

    // Processes `frames` frames in place at `tempo` beats per second. Audio
    // thread: no allocation, no lock.
    void processBlock(float* left, float* right, uint32_t frames, float tempo);

    // For the tests.
    int32_t ringFrames() const;
    bool ready() const;
    bool braking() const;
    bool rewinding() const;
    bool rocking() const;
    double brakeSpeed() const;
    double spinUpSpeed() const;
    double spinUpFade() const;
    float rewindSpeed() const;
    float rewindLevel() const;
    float rockMix() const;
    float activity() const;
    int32_t brakeLength() const; // N
    int32_t barLength() const;   // M
    // Frames between the live input and the spin-up's read (after the frame
    // last processed).
    double spinUpLag() const;
    // Rock: where the last frame read and how far it could have read.
    double rockPosition() const;
    double rockAnchor() const;
    double rockLatest() const;
    double rockRate() const;

private:
    struct State;
    struct Rings;
    void deriveTempo(float tempo);
    void applyAll();
    void applySpeedKnob();
    void applyRockRate();
    void applyRockAmount();
    void applyButton(int32_t which);
    void engage(int32_t which);
    void release(int32_t which);
    void startSpinUp(double speed);
    void frame(float& left, float& right);

    std::unique_ptr<State> m;
    std::unique_ptr<Rings> m_rings;
};

} // namespace Hcy::FXCORE
