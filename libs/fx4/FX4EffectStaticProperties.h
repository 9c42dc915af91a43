#pragma once
// The descriptor of an effect type: a stateless, statically initialised
// object whose one operation makes a new instance. Each effect class nests
// its own:
//
//     class Delay : public FX4Effect {
//     public:
//         class StaticProperties final : public FX4EffectStaticPropertiesImpl<Delay> {};
//         ...
//     };
//
// The factory hands out pointers to descriptors and never frees them.

#include <new>

#include "libs/fx4/FX4Effect.h"

namespace Hcy::FX4 {

class FX4EffectStaticProperties {
public:
    constexpr FX4EffectStaticProperties() = default;
    FX4EffectStaticProperties(const FX4EffectStaticProperties&) = delete;
    FX4EffectStaticProperties& operator=(const FX4EffectStaticProperties&) = delete;

    // A new instance (the caller owns it; neither activated nor told a
    // sample rate), or null when it cannot be made. Allocates: never on the
    // render side or the audio thread.
    virtual FX4Effect* createInstance() const = 0;

protected:
    ~FX4EffectStaticProperties() = default;
};

template <class Effect>
class FX4EffectStaticPropertiesImpl : public FX4EffectStaticProperties {
public:
    constexpr FX4EffectStaticPropertiesImpl() = default;

    FX4Effect* createInstance() const override
    {
        // The object itself comes from the aligned heap; an effect whose own
        // buffers cannot be had fails as a whole, like a refused object.
        try {
            return new (std::nothrow) Effect();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
};

} // namespace Hcy::FX4
