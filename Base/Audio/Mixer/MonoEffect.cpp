/*
 * Mixes the block in place through MixerArithmetic::mono; the timing goes unused.
 */
#include "Base/Audio/Mixer/MonoEffect.h"

#include "Base/Audio/Mixer/MixerArithmetic.h"

void MonoEffect::process(AudioWavePair& buffer, const MixerEffectTiming&)
{
    MixerArithmetic::mono(buffer.left(), buffer.right(), buffer.frames());
}
