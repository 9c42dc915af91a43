#pragma once
// A rotary selector of a number of steps: the user drags its position, the
// shown step is the position rounded.

#include "libs/tkl/Control.h"

#include <cmath>

namespace Hcy::TKL {

class SelectorControl : public Control {
public:
    explicit SelectorControl(std::string typeName = "Selector", int32_t key = 0) : Control(std::move(typeName), key) {}

    virtual void setStep(int32_t step) { update(m_step, step); }
    int32_t step() const { return m_step; }
    void setStepCount(int32_t count) { update(m_stepCount, count); }
    int32_t stepCount() const { return m_stepCount; }
    // Where a drag has moved it, in steps.
    void setPosition(float position) { update(m_position, position); }
    float roundedPosition() const { return std::round(m_position); }

    void setMinimum(float value) { m_minimum = value; }
    void setMaximum(float value) { m_maximum = value; }
    void setDefaultValue(float value) { m_default = value; }
    float minimum() const { return m_minimum; }
    float maximum() const { return m_maximum; }
    float defaultValue() const { return m_default; }

private:
    int32_t m_step = 0;
    int32_t m_stepCount = 1;
    float m_position = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 1.0f;
    float m_default = 0.0f;
};

} // namespace Hcy::TKL
