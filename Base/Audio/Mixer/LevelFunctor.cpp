#include "Base/Audio/Mixer/LevelFunctor.h"

#include <utility>

bool LevelFunctor::addFactor(Factor factor)
{
    // An empty callable would throw std::bad_function_call in the middle of
    // a render on the audio thread: it never gets in.
    if (!factor) return false;
    m_factors.push_back(std::move(factor));
    return true;
}

bool LevelFunctor::addSwitchFactor(Switch on)
{
    if (!on) return false;
    m_factors.push_back([on = std::move(on)] { return on() ? 1.0f : 0.0f; });
    return true;
}

float LevelFunctor::evaluate() const
{
    float product = 1.0f;
    for (const Factor& factor : m_factors) {
        const float value = factor();
        if (value == 0.0f) return 0.0f;
        product *= value;
    }
    return product;
}
