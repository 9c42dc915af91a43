#pragma once
// Turns the mouse-drag deltas of a waveform into per-block values of a
// deck's "Scratch" control. In mode 0 a pushed value is handed over as it
// is, once. With a mode set, pushed deltas (scaled by 1 in mode 2, by 0.01
// otherwise) move a ValueSmoother's target; each engine block the smoother
// follows it and yields a speed that rises with the drag and decays to rest
// after it: summed over the blocks, a delta d pushed in mode 2 moves the
// deck by d x 8192 x 0.0015 seconds of audio, within 0.5 % of d / 0.081
// (the waveform pushes the seconds dragged x 0.081).
//
// Threads: push and setMode on one thread (the GUI's), pull on another (the
// audio thread's). The hand-over is one atomic sum of the deltas not yet
// taken (and one atomic mode): the smoother itself is the audio thread's
// alone, so push never touches state the audio thread is using, and pull
// neither allocates nor locks.

#include "Base/Audio/Streams/ValueSmoother.h"

#include <atomic>
#include <cstdint>

class ScratchFilter {
public:
    // Below this speed, with the target reached, the filter is at rest:
    // it says 0 and its smoother starts again from zero (a float follower
    // left alone would otherwise hold a residue of an ulp for ever).
    static constexpr float kRestSpeed = 1e-4f;

    ScratchFilter() = default;
    ScratchFilter(const ScratchFilter&) = delete;
    ScratchFilter& operator=(const ScratchFilter&) = delete;

    // GUI thread. The audio thread takes the mode over on its next pull.
    void setMode(int32_t mode) { m_mode.store(mode, std::memory_order_release); }
    int32_t mode() const { return m_mode.load(std::memory_order_acquire); }
    // GUI thread: a drag delta (a non-finite one is dropped).
    void push(float delta);

    // Audio thread, once per engine block: the value for this block, 0 when
    // nothing is pending. The block format (rate, frames) is taken over
    // when it changed; 0 keeps the one in use.
    float pull(int32_t rate = 0, int32_t frames = 0);

    // What push left for the next pull (either thread).
    float pending() const { return m_pending.load(std::memory_order_acquire); }
    // Audio thread: whether the last pull ended a movement (its 0 is the
    // one a holder of the last value needs, to stop); asking clears it.
    bool takeRest()
    {
        const bool rested = m_rested;
        m_rested = false;
        return rested;
    }
    // Audio thread (or a quiet filter): the smoother as pull left it.
    const ValueSmoother& smoother() const { return m_smoother; }
    // Whether the smoother is moving (the audio thread's view).
    bool moving() const { return m_moving; }

private:
    std::atomic<int32_t> m_mode{0};
    // Mode 0: the pending value; a mode set: the scaled deltas not yet taken.
    std::atomic<float> m_pending{0.0f};
    // The audio thread's own.
    ValueSmoother m_smoother;
    int32_t m_smootherMode = 0;
    bool m_moving = false;
    bool m_rested = false;
};
