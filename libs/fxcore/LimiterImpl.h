#pragma once
// The master limiter: a stereo look-ahead limiter with a ceiling of 1.0.
//
// Two stages, per frame:
// - An envelope stage multiplies the input by its gain g (which glides to
//   its target with a 10 ms half-life), follows the frame's peak with an
//   envelope e (attack 0.66 ms, release 200 ms by default) and divides the
//   frame by e whenever e is above 1.0.
// - A look-ahead stage delays that result by a window of N frames (2 ms:
//   N = round(rate x 88 / 44100), ties to even) and divides it by R, a
//   half-sine weighted average over the last N values of M, where M is the
//   largest peak among the last N + 1 frames written (never below 1.0), so
//   that the frame leaving the delay line counts in every value of M that
//   R averages, and R is never below its peak:
//
//       R(n) = sum_{j=0..N-1} M(n - j) s sin(pi (j + 1/2) / N),  s = sin(pi / 2N)
//
//   The weights sum to 1, so R = M for a steady M and R >= 1.0 once N
//   frames have passed: the stage never amplifies, and the gain starts to
//   fall N frames before a loud frame leaves the delay line. The block is
//   held to +-1.0 last, against R's float rounding: nothing leaves above
//   the ceiling, and a limited peak is exactly at it.
//
// Costs are constant per frame: M comes from a max tree (groups of four
// reduced with SSE maximum operations, one leaf-to-top update per frame)
// and R from two sliding complex sums turned by a phasor that restarts at
// +-1 every N frames, so neither scans the window and the recursion cannot
// drift. A frame whose whole window saw M = 1.0 is passed with a gain of
// exactly 1, so a signal that never exceeds 1.0 comes out bit for bit, only
// N frames late.
//
// Silence: once the input has been exactly 0.0 long enough that the tree's
// leaves, the ring and the delay line hold nothing but the rest values (no
// peak, M = 1.0, silent frames) and the look-ahead gain is exactly 1, a
// silent block changes only the glides, the positions and the sliding sums.
// Such a block takes the rest step: those are advanced frame by frame with
// the very operations of the full step, the buffers are left as they are
// (they would be written with what they hold) and the block stays silent.
// Output and state are the same, bit for bit, as the full step's; only the
// tree, ring and delay work is not done. Once the sums have restarted twice
// at rest they repeat, negated, every N frames: a block then advances them
// by whole windows at once (a negation for an odd count) and steps only the
// rest modulo N, bit for bit as the frame-by-frame step would; the glides
// are stepped alone, and not at all once settled (a step would leave gain
// and envelope as they are). Settled so (glides at their fixed points, sums
// on their cycle), a block only counts its frames modulo a common period of
// the positions and the sums; the count is stepped once, the same way, when
// the state is next read (the next full step, or an observer).
//
// Memory: setSampleRate allocates the tree, the ring of M values and the
// delay line in one block. When that allocation fails the limiter has no
// buffers and process leaves every block as it is, until a later
// setSampleRate succeeds. Before the first setSampleRate it does the same.
//
// Threads: process on the audio thread (no allocation, no lock, relies on
// the audio thread's flush-to-zero mode); everything else between blocks,
// never on the audio thread (setSampleRate allocates).

#include <cstddef>
#include <cstdint>

namespace Hcy::FXCORE {

class LimiterImpl {
public:
    static constexpr float kDefaultRate = 44100.0f;
    static constexpr float kDefaultAttack = 0.00066f; // seconds
    static constexpr float kDefaultRelease = 0.2f;    // seconds
    // The window in seconds: 88 frames at 44.1 kHz.
    static constexpr double kWindowSeconds = 0.0019954648;

    // The defaults; no buffers until setSampleRate.
    LimiterImpl() = default;
    virtual ~LimiterImpl();
    LimiterImpl(const LimiterImpl&) = delete;
    LimiterImpl& operator=(const LimiterImpl&) = delete;

    // The activation counter (the effect raises it in activate, lowers it in
    // deactivate); it decides only whether a new input gain jumps or glides.
    void activate() { ++m_activation; }
    void deactivate() { --m_activation; }

    // Frees the buffers, works out N, L and the smoothing factors for `rate`,
    // allocates the buffers anew and resets the state. Output starts N frames
    // late (the delay line starts silent). A rate that is not a positive
    // number, or a failed allocation, leaves the limiter without buffers
    // (process passes blocks unchanged). Never on the audio thread.
    void setSampleRate(float rate);

    // Envelope 0, every tree entry 1.0, ring and delay line silent, the
    // sliding sums at their start. Does nothing without buffers.
    void resetState();

    // Limits both buffers in place. Audio thread: no allocation, no lock.
    void process(float* left, float* right, uint32_t frames);
    // A silent block would take the rest step (or, without buffers, pass
    // unchanged): it stays silent, and passSilence does to the state what
    // process would do. Audio thread.
    bool isAtRest() const;
    // The rest step for a silent block left out while isAtRest answered
    // true: state and counters as process leaves them. Audio thread.
    void passSilence(uint32_t frames);

    // ---- settings the effect itself never changes ----
    // Input gain target 10^(-dB / 20): taken at once while the activation
    // counter is 0 or below, else glided to with the 10 ms half-life.
    void setInputAttenuationDb(float dB);
    // Attack and release half-lives in seconds.
    void setAttack(float seconds);
    void setRelease(float seconds);
    // Release from a knob 0..1: (1 - x)^2 x 0.15 + 0.05 s (0.2 s at 0, 0.05 s at 1).
    void setReleaseFromKnob(float x);

    // ---- observers ----
    float sampleRate() const { return m_rate; }
    uint32_t windowLength() const { return m_window; }  // N
    uint32_t bufferLength() const { return m_length; }  // L
    bool hasBuffers() const { return m_block != nullptr; }
    float attack() const { return m_attack; }
    float release() const { return m_release; }
    float attackFactor() const { return m_attackFactor; }   // ca
    float releaseFactor() const { return m_releaseFactor; } // cr
    float gainFactor() const { return m_gainFactor; }       // c10
    float inputGain() const { return m_gain; }
    float inputGainTarget() const { return m_gainTarget; }
    float envelope() const { return m_envelope; }
    // M and R of the last frame processed.
    float windowMaximum() const { return m_windowMaximum; }
    float smoothedMaximum() const
    {
        catchUpRest();
        return m_smoothedMaximum;
    }
    int32_t activationCount() const { return m_activation; }
    // Blocks that took the rest step (see Silence above).
    uint64_t restBlocks() const { return m_restBlocks; }
    // Windows of N frames the rest step advanced the sums over without
    // stepping them (see Silence above).
    uint64_t skippedWindows() const { return m_skippedWindows; }
    // Rest blocks that found the glides settled and left them out.
    uint64_t settledBlocks() const { return m_settledBlocks; }
    // Whether silent blocks may take the rest step (on by default); off,
    // every block takes the full step. For comparisons.
    void setRestStepAllowed(bool allowed) { m_restAllowed = allowed; }

protected:
    // The one block of buffer memory, 16-byte aligned; null when the heap
    // refuses. The block is released with Hcy::GP::alignedOperatorDelete.
    virtual void* allocateBuffers(size_t bytes);

private:
    void freeBuffers();
    void updateTimeConstants();
    // The rest step of `frames` silent frames (see Silence above).
    void restStep(uint32_t frames);
    // Whether a step of silence would leave gain and envelope as they are.
    bool glidesSettled() const;
    // Steps the frames restStep counted without stepping (see Silence).
    void catchUpRest() const;
    // The state stepped over one whole window of silence.
    void negateWindow() const;
    // Rest stepped over whole windows, and frame by frame (see restStep).
    void skipRestWindows(uint32_t frames) const;
    void stepGlides(uint32_t frames);
    uint32_t stepRestSums(uint32_t frames) const;

    // Settings.
    float m_rate = kDefaultRate;
    float m_attack = kDefaultAttack;
    float m_release = kDefaultRelease;
    float m_gainTarget = 1.0f;
    int32_t m_activation = 0;

    // Derived at setSampleRate.
    uint32_t m_window = 0; // N
    uint32_t m_length = 0; // L
    float m_gainFactor = 0.0f;
    float m_attackFactor = 0.0f;
    float m_releaseFactor = 0.0f;
    float m_windowScale = 0.0f;             // s
    float m_turnRe = 1.0f, m_turnIm = 0.0f; // w = e^{-i pi / N}
    float m_halfRe = 1.0f, m_halfIm = 0.0f; // e^{i pi / 2N}

    // Buffers, all inside m_block.
    void* m_block = nullptr;
    float* m_tree = nullptr;  // leaf level first, then each level above
    uint32_t m_treeLevels = 0;
    uint32_t m_levelOffset[16] = {};
    float* m_ring = nullptr;  // L values of M x s
    float* m_delay = nullptr; // L stereo frames, interleaved

    // State.
    float m_gain = 1.0f;
    float m_envelope = 0.0f;
    mutable uint32_t m_treePosition = 0;
    mutable uint32_t m_ringIndex = 0;
    uint32_t m_delayIndex = 0; // in floats
    // Sliding sums A (current) and B (next), phasor P. These, the tree and
    // ring positions and the smoothed maximum lag behind by the counted
    // frames of settled rest until they are read (see catchUpRest).
    mutable float m_sumRe = 0.0f, m_sumIm = 0.0f;
    mutable float m_nextRe = 0.0f, m_nextIm = 0.0f;
    mutable float m_phasorRe = 1.0f, m_phasorIm = 0.0f;
    mutable uint32_t m_countdown = 1;
    mutable bool m_negativeRestart = false;
    // Frames of settled rest not stepped yet, below m_cyclePeriod: 2N x
    // (N + 1) x L, a multiple of the sums' period (2N), the tree's (N + 1),
    // the ring's (L) and the countdown's (N); 0 without buffers.
    mutable uint32_t m_deferredFrames = 0;
    uint64_t m_cyclePeriod = 0;
    // Consecutive frames, up to N, whose M was exactly 1.0.
    uint32_t m_calmFrames = 0;
    float m_windowMaximum = 1.0f;
    mutable float m_smoothedMaximum = 1.0f;
    // Consecutive input frames, saturating, that were exactly +0.0 in both
    // channels (counted in whole blocks).
    uint32_t m_quietFrames = 0;
    uint64_t m_restBlocks = 0;
    // Restarts of the sliding sums the rest step has made since the last
    // full step, up to 2 (see restStep).
    uint32_t m_restRestarts = 0;
    uint64_t m_skippedWindows = 0;
    uint64_t m_settledBlocks = 0;
    bool m_restAllowed = true;
};

} // namespace Hcy::FXCORE
