#pragma once
// Hard limit to full scale: every sample of both channels clamped to
// [-1, 1]. The last stage of the device outputs and the record bus.
//
// Threads: process in the render pass (no allocation, no lock).

#include "Base/Audio/Effects/MixerEffect.h"

class ClipEffect : public MixerEffect {
public:
    ClipEffect() : MixerEffect(Generic) {}

    void process(AudioWavePair& buffer, const MixerEffectTiming& timing) override;
    // No state, and silence is within full scale.
    bool isAtRest() const override { return true; }
    Hcy::GP::String getName() const override { return u"Clip"; }
};
