// The envelope- and LFO-driven filters in effect-unit slots across the engine's threads, without
// races (EffectSlotLoad.h).
#include "tests/Base/Audio/Effects/EffectSlotLoad.h"

namespace ModulatedFiltersSlotConcurrencyTests {

using namespace Hcy::FX4;

TEST(ModulatedFiltersSlotConcurrency, ControlRenderAndGuiThreadsShareTheEffectsWithoutRaces)
{
    const int32_t types[] = {XoneFilterEGType, LadderFilterEGType, XoneFilterLFOType, LadderFilterLFOType};
    const int32_t lfoTypes[] = {XoneFilterLFOType, LadderFilterLFOType};
    EffectSlotLoad::runSlotsAcrossThreads(types, lfoTypes);
}

} // namespace ModulatedFiltersSlotConcurrencyTests
