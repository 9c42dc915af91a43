#pragma once
// A click track: a mixer stream that writes a two-sample click {1, -1} into
// its buffer once per beat, where the beat falls within the block. The
// mixer deck keeps a "Master Click" and one "Click" per channel and renders
// each once per engine block before the graph.
//
// A click is written once per passage of its position through the block and
// re-armed as soon as the position leaves it; a click cut by the block's end
// finishes at the start of the next block, which then writes nothing else.
//
// Threads: render and the stream's processing run on the audio thread (no
// allocation, no lock); setFormat outside it.

#include <cstdint>

#include "Base/Audio/Mixer/MixerStream.h"

class Metronome : public BufferedMixerStream {
public:
    static constexpr float kClick[2] = {1.0f, -1.0f};
    static constexpr uint32_t kClickLength = 2;
    // Below this tempo (or at a tempo that is not finite) there is no beat.
    static constexpr float kMinimumTempo = 40.0f;

    using BufferedMixerStream::BufferedMixerStream;

    void setFormat(uint32_t blockSize, uint32_t sampleRate) override
    {
        BufferedMixerStream::setFormat(blockSize, sampleRate);
        m_bufferSilent = false;
    }

    // One block: silence, then the rest of a cut click, or a new click at
    // frame (60 / tempo) x rate x phase - 2 (phase + 1 when negative) when
    // that lies in the block and the click is armed. Audio thread.
    // Unheard (every edge out of the click stands at gain 0 in this block),
    // the beat is followed as ever but nothing is written: the buffer stays
    // +0.0, which is all its listeners would get of it, and a graph at rest
    // stays at rest through the beats of a click no one hears.
    void render(float tempo, float phase, bool heard = true);
    // Adds the click from index `start` into both channels from frame
    // `offset`; returns the click index at which the block ended when the
    // click did not fit, else 0.
    uint32_t addClick(uint32_t offset, uint32_t start);

    int32_t pendingTail() const { return m_pendingTail; }
    bool isArmed() const { return m_armed; }

private:
    // Where addClick from `start` at `offset` would end the block: as its
    // answer, without writing.
    uint32_t clickCut(uint32_t offset, uint32_t start) const;

    int32_t m_pendingTail = -1;
    bool m_armed = true;
    // The buffer holds +0.0 throughout (nothing written since its clear).
    bool m_bufferSilent = false;
};
