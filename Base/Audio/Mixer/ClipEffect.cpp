/*
 * Clamps the left and right channels in place, one after the other, keeping no state.
 */
#include "Base/Audio/Mixer/ClipEffect.h"

#include "Base/Audio/Mixer/MixerArithmetic.h"

void ClipEffect::process(AudioWavePair& buffer, const MixerEffectTiming&)
{
    MixerArithmetic::clamp(buffer.left(), buffer.frames(), -1.0f, 1.0f);
    MixerArithmetic::clamp(buffer.right(), buffer.frames(), -1.0f, 1.0f);
}
