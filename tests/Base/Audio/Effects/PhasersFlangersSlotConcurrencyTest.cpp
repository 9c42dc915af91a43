// The phasers and flangers in effect-unit slots across the engine's threads, without
// races (EffectSlotLoad.h).
#include "tests/Base/Audio/Effects/EffectSlotLoad.h"

namespace PhasersFlangersSlotConcurrencyTests {

using namespace Hcy::FX4;

TEST(PhasersFlangersSlotConcurrency, ControlRenderAndGuiThreadsShareTheEffectsWithoutRaces)
{
    const int32_t types[] = {PhaserHandType, PhaserEGType, PhaserLFOType, FlangerHandType, FlangerEGType, FlangerLFOType};
    const int32_t lfoTypes[] = {PhaserLFOType, FlangerLFOType};
    EffectSlotLoad::runSlotsAcrossThreads(types, lfoTypes);
}

} // namespace PhasersFlangersSlotConcurrencyTests
