#pragma once
// An in-place processor hung into a mixer stream's effect chain: the effect
// units, the deck equaliser, limiter and filter, and the mixer's own clip
// and mono stages. Its type says what it is; a stream finds an effect by it
// (the EQ controls look for type 5, the filter controls for type 7).
//
// Threads: process runs in the mixer's render pass, on the audio thread or
// one of its render threads (no allocation, no lock); the rest anywhere.

#include <cstdint>

#include "Base/Audio/Streams/AudioWavePair.h"
#include "libs/gp/String.h"

// Where the block sits in the music, as the renderer hands it to every
// effect: the beat phase at the block start in [0, 1) and the tempo in beats
// per second.
struct MixerEffectTiming {
    double beatPhase = 0.0;
    float tempo = 0.0f;
};

class MixerEffect {
public:
    enum Type : uint32_t {
        Generic = 0,
        FX1 = 1,
        FX2 = 2,
        FX3 = 3,
        FX4 = 4,
        EQ = 5,
        Limiter = 6,
        Filter = 7,
    };

    explicit MixerEffect(uint32_t type) : m_type(type) {}
    virtual ~MixerEffect() = default;
    MixerEffect(const MixerEffect&) = delete;
    MixerEffect& operator=(const MixerEffect&) = delete;

    // Processes both channels of the buffer in place. Render pass.
    virtual void process(AudioWavePair& buffer, const MixerEffectTiming& timing) = 0;
    // Whether a block of exact silence (every sample +0.0) would come out
    // as the same silence and leave the effect as it is, so that the
    // renderer may leave such a block alone instead of processing it: an
    // effect whose tail (echo, reverb, filter state) has died away. A
    // ringing tail, a pending switch or fade, anything that would sound or
    // change, answers false; so does every effect that does not know
    // (the default). Render pass, right before process would run.
    virtual bool isAtRest() const { return false; }
    // The renderer left out a silent block of `frames` frames while
    // isAtRest answered true: what moves with time alone moves on as
    // process would have moved it. Render pass.
    virtual void passSilence(uint32_t frames) { (void)frames; }
    // "Generic", "FX1".."FX4", "EQ", "Lim.", "Fltr", else "Unknown".
    virtual Hcy::GP::String getName() const;

    uint32_t type() const { return m_type; }

private:
    const uint32_t m_type;
};
