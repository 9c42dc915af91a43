#pragma once
// The empty effect (type index -1) that every effect slot holds when nothing
// is chosen: blocks pass unchanged, every setter does nothing, its labels are
// empty; it only remembers whether it is active.

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

class NoFX final : public FX4Effect {
public:
    class StaticProperties final : public FX4EffectStaticPropertiesImpl<NoFX> {
    public:
        constexpr StaticProperties() = default;
    };
    static const StaticProperties& staticProperties();

    void activate() override { m_active = true; }
    void deactivate() override { m_active = false; }
    void setSampleRate(float) override {}
    int32_t typeIndex() const override { return NoFXType; }
    void process(FX4ProcessBlock&) override {}
    bool isAtRest() const override { return true; }
    void setGroupMode(bool) override {}
    void resetLfo() override {}
    void applyKnob(int32_t, float) override {}
    void setButton(int32_t, int32_t) override {}

    bool isActive() const { return m_active; }

private:
    bool m_active = false;
};

} // namespace Hcy::FX4
