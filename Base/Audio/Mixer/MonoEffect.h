#pragma once
// Sums a stereo block to mono: left = (left + right) / 2, right = left. The
// mono switches of the master and monitor buses enable it.
//
// Threads: process in the render pass (no allocation, no lock).

#include "Base/Audio/Effects/MixerEffect.h"

class MonoEffect : public MixerEffect {
public:
    MonoEffect() : MixerEffect(Generic) {}

    void process(AudioWavePair& buffer, const MixerEffectTiming& timing) override;
    // No state: the sum of silence is silence.
    bool isAtRest() const override { return true; }
    Hcy::GP::String getName() const override { return u"Mono"; }
};
