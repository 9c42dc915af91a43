#pragma once
// The process-wide effect factory: type index in, descriptor (and so a new
// effect) out.
//
// The factory exists in three builds, 0, 1 and 2, that differ only in the
// processor instructions of the sample loops of the effect types that have
// processor-specific classes (class templates over the build number); every
// other type has one class that all builds return. The build is chosen once,
// from the processor's features: SSE2 and SSE3 give 2, SSE2 alone gives 1,
// anything else 0 (SSE2 is asked first, so SSE3 without SSE2 is 0).
//
// Threads: init and release at start-up and exit (the effects manager's
// construction and destruction); the look-ups from any thread. createEffect
// allocates: never on the audio thread or the render side.

#include <cstdint>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectStaticProperties.h"

namespace Hcy::FX4 {

class FX4EffectFactory {
public:
    constexpr FX4EffectFactory() = default;
    FX4EffectFactory(const FX4EffectFactory&) = delete;
    FX4EffectFactory& operator=(const FX4EffectFactory&) = delete;

    // The descriptor of a type index, or null for an index without one.
    virtual const FX4EffectStaticProperties* getStaticProperties(int32_t index) const = 0;

protected:
    ~FX4EffectFactory() = default;
};

// One stateless factory per build number 0, 1, 2.
template <int32_t Build>
class FX4EffectFactoryImpl final : public FX4EffectFactory {
    static_assert(Build >= 0 && Build <= 2, "builds 0, 1 and 2");

public:
    constexpr FX4EffectFactoryImpl() = default;
    const FX4EffectStaticProperties* getStaticProperties(int32_t index) const override;
};

// The build the processor feature word (Hcy::GP::CpuFeature bits) calls for.
int32_t effectBuildFor(uint32_t cpuFeatures);
// The factory of a build number (0..2; others give build 0's).
const FX4EffectFactory& effectFactoryOfBuild(int32_t build);

// Makes the factory of the build the processor's features call for the
// process-wide one, unless there is one already.
void initEffectFactory();
// The same from a given feature word.
void initEffectFactory(uint32_t cpuFeatures);
// Clears the process-wide factory; look-ups find nothing until the next init.
void releaseEffectFactory();
// The process-wide factory, or null.
const FX4EffectFactory* effectFactory();
// Puts another factory in place and returns the one it replaces (or null).
// Tests offer effects of their own this way; the caller keeps the factory
// alive while it is in place.
const FX4EffectFactory* exchangeEffectFactory(const FX4EffectFactory* factory);

// The process-wide factory's descriptor of an index; null without a factory
// or for an index outside the table.
const FX4EffectStaticProperties* getEffectProperties(int32_t index);
// A new effect of the type (caller-owned, neither activated nor told a sample
// rate), or null when the index has no descriptor or the effect cannot be
// made.
FX4Effect* createEffect(int32_t index);

} // namespace Hcy::FX4
