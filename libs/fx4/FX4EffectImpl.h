#pragma once
// The adapter that makes a DSP model of Hcy::FXCORE an effect: it owns the
// model (embedded, 16-byte aligned, right after the effect's base part) and
// maps the effect's life-cycle and processing onto the model's own
// operations. What knobs and buttons do, the labels and the type index are
// the model class's (ModelEffects.h).
//
// The model's activation step runs once per change of the active state: the
// limiter and the equalisers count their activations, so a second activate
// passed through would leave them counting one too many.
//
// Threads as FX4Effect.h says: process on the render side (the model's
// sample loop: no allocation, no lock); the rest between blocks.

#include <cstdint>

#include "libs/fx4/FX4Effect.h"

namespace Hcy::FX4 {

template <class Model>
class FX4EffectImpl : public FX4Effect {
public:
    void activate() override
    {
        if (m_active) return;
        m_model.activate();
        m_active = true;
    }
    void deactivate() override
    {
        if (!m_active) return;
        m_model.deactivate();
        m_active = false;
    }
    // Told whether active or not: the model recomputes what the rate decides.
    void setSampleRate(float rate) override { m_model.setSampleRate(rate); }
    // Render side.
    void process(FX4ProcessBlock& block) override { processModel(block); }
    // The model's own answer where it has one (a const isAtRest()), else
    // never at rest. Render side.
    bool isAtRest() const override
    {
        if constexpr (requires(const Model& m) { m.isAtRest(); })
            return m_model.isAtRest();
        else
            return false;
    }
    void passSilence(uint32_t frames) override
    {
        if constexpr (requires(Model& m) { m.passSilence(frames); }) m_model.passSilence(frames);
    }

    bool isActive() const { return m_active; }
    Model& model() { return m_model; }
    const Model& model() const { return m_model; }

protected:
    // The model's sample loop over the block (some models count frames
    // signed). Render side.
    void processModel(FX4ProcessBlock& block)
    {
        using Frames = decltype(frameType(&Model::process));
        m_model.process(block.left, block.right, static_cast<Frames>(block.frames));
    }

    alignas(16) Model m_model;
    bool m_active = false;

private:
    template <class Owner, class Count>
    static Count frameType(void (Owner::*)(float*, float*, Count));
};

} // namespace Hcy::FX4
