/*
 * Logarithmic knob position of a gain; maxGain must differ from 1, whose logarithm is zero.
 */
#include "Base/Audio/Effects/GainKnob.h"

#include <algorithm>
#include <cmath>

double gainToKnob(double gain, double maxGain)
{
    const double g = std::max(gain, 0.0001);
    return (std::log(g) / std::log(maxGain) + 1.0) * 0.5;
}
