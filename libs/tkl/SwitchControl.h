#pragma once
// A two-state (or multi-state) button: its state picks the picture shown.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class SwitchControl : public Control {
public:
    explicit SwitchControl(std::string typeName = "Switch", int32_t key = 0) : Control(std::move(typeName), key) {}
    // As the factory makes switches: neither enabled nor visible until a
    // form adds it.
    struct FactoryMade {};
    SwitchControl(FactoryMade, std::string typeName) { setTypeName(std::move(typeName)); }

    // Repaints on change.
    virtual void setValue(int32_t state) { update(m_state, state); }
    int32_t value() const { return m_state; }

private:
    int32_t m_state = 0;
};

} // namespace Hcy::TKL
