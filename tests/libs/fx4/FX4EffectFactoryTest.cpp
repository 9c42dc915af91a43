/*
 * Checks how processor feature flags select one of three effect factories, and what the selected
 * factory hands out. The choice is process-wide state: init keeps a factory that is already there,
 * so the tests release it before choosing another. The last test leaves the factory aside and uses
 * small effects of its own to check how a descriptor creates instances.
 */
#include "libs/fx4/FX4EffectFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "libs/fx4/NoFX.h"
#include "libs/gp/SystemInfo.h"

namespace {

using namespace Hcy::FX4;

// Each test leaves the process-wide factory as the processor's features
// choose it.
class EffectFactory : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Without the release, init would keep whatever factory the test had chosen.
        releaseEffectFactory();
        initEffectFactory();
    }
};

} // namespace

TEST_F(EffectFactory, TheBuildFollowsTheProcessorFeaturesOnceChosen)
{
    using Hcy::GP::CpuSSE2;
    using Hcy::GP::CpuSSE3;
    // Build 2 needs both SSE2 and SSE3, and build 1 needs SSE2; other flags do not change the
    // result.
    const struct {
        uint32_t features;
        int32_t build;
    } cases[] = {
        {0, 0},
        {Hcy::GP::CpuMMX | Hcy::GP::CpuSSE, 0},
        {CpuSSE2, 1},
        {CpuSSE2 | Hcy::GP::CpuSSE41, 1},
        {CpuSSE2 | CpuSSE3, 2},
        {CpuSSE3, 0}, // SSE2 is asked first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effectBuildFor(c.features), c.build) << c.features;
        releaseEffectFactory();
        EXPECT_EQ(effectFactory(), nullptr);
        EXPECT_EQ(getEffectProperties(NoFXType), nullptr) << "no factory, no descriptor";
        initEffectFactory(c.features);
        EXPECT_EQ(effectFactory(), &effectFactoryOfBuild(c.build)) << c.features;
        // A second init keeps the factory chosen first.
        initEffectFactory(c.build == 2 ? 0u : uint32_t(CpuSSE2 | CpuSSE3));
        // The second init asked for features that map to a different build from the first: none
        // after build 2, SSE2 with SSE3 after the others. An unchanged address therefore proves it
        // was ignored.
        EXPECT_EQ(effectFactory(), &effectFactoryOfBuild(c.build)) << c.features;
    }
}

TEST_F(EffectFactory, EveryBuildListsNoFXAtMinusOneAndNothingOutsideTheTable)
{
    // These three sets select builds 0, 1 and 2 in turn.
    for (uint32_t features : {0u, uint32_t(Hcy::GP::CpuSSE2), uint32_t(Hcy::GP::CpuSSE2 | Hcy::GP::CpuSSE3)}) {
        releaseEffectFactory();
        initEffectFactory(features);
        EXPECT_EQ(getEffectProperties(-1), &NoFX::staticProperties()) << features;
        for (int32_t outside : {38, -2, 1000, INT32_MIN}) {
            EXPECT_EQ(getEffectProperties(outside), nullptr) << outside;
            EXPECT_EQ(createEffect(outside), nullptr) << outside;
        }
        // Whatever the table makes reports the index it was made for.
        for (int32_t type = kFirstEffectType; type <= kLastEffectType; ++type) {
            std::unique_ptr<FX4Effect> effect(createEffect(type));
            // A type inside the range may have no entry; then the descriptor and the instance must
            // both be null.
            EXPECT_EQ(effect != nullptr, getEffectProperties(type) != nullptr) << type;
            if (effect) {
                EXPECT_EQ(effect->typeIndex(), type);
            }
        }
    }
}

namespace {

// The overrides are empty just to make the abstract base constructible.
struct Plain : FX4Effect {
    void activate() override {}
    void deactivate() override {}
    void setSampleRate(float) override {}
    int32_t typeIndex() const override { return 0; }
    void process(FX4ProcessBlock&) override {}
    void setGroupMode(bool) override {}
    void applyKnob(int32_t, float) override {}
    void setButton(int32_t, int32_t) override {}
};

// Stands for an effect that runs out of memory while it is being built.
struct Refused : Plain {
    Refused() { throw std::bad_alloc(); }
};

// The char puts the next member off a 16-byte boundary, so the array is aligned only if the
// padding and the object's own address both are right.
struct Wide : Plain {
    char tag = 0;
    alignas(16) float state[37] = {};
};

} // namespace

TEST_F(EffectFactory, DescriptorsMakeAlignedInstancesOrNull)
{
    // An effect whose own buffers cannot be had is no effect at all.
    const FX4EffectStaticPropertiesImpl<Refused> refused;
    // The exception must be caught inside createInstance and come back as null.
    EXPECT_EQ(refused.createInstance(), nullptr);

    const FX4EffectStaticPropertiesImpl<Wide> wide;
    for (int i = 0; i < 16; ++i) {
        std::unique_ptr<FX4Effect> effect(wide.createInstance());
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(effect.get()) % 16, 0u);
        // The downcast holds because this descriptor makes nothing but Wide.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<Wide*>(effect.get())->state) % 16, 0u);
    }
}
