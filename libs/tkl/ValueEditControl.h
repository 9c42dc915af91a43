#pragma once
// A numeric edit field with a range.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class ValueEditControl : public Control {
public:
    explicit ValueEditControl(std::string typeName = "ValueEdit", int32_t key = 0) : Control(std::move(typeName), key)
    {
    }

    virtual void setValue(float value) { update(m_value, value); }
    // The edited value as a number.
    float value() const { return m_value; }
    virtual void setMinimum(float value) { m_minimum = value; }
    virtual void setMaximum(float value) { m_maximum = value; }
    float minimum() const { return m_minimum; }
    float maximum() const { return m_maximum; }

private:
    float m_value = 0.0f;
    float m_minimum = 0.0f;
    float m_maximum = 1.0f;
};

} // namespace Hcy::TKL
