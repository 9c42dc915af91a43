// The envelope- and LFO-driven filters in effect-unit slots under the audio thread's load, without
// allocation (EffectSlotLoad.h).
#include "tests/Base/Audio/Effects/EffectSlotLoad.h"

namespace ModulatedFiltersSlotRealTimeTests {

using namespace Hcy::FX4;

TEST(ModulatedFiltersSlotRealTime, TenThousandBlocksOfMovingControlsAndRestartsAllocateNothingOnTheAudioThread)
{
    const int32_t types[] = {XoneFilterEGType, LadderFilterEGType, XoneFilterLFOType, LadderFilterLFOType};
    EffectSlotLoad::runSlotsWithoutAllocation(types);
}

} // namespace ModulatedFiltersSlotRealTimeTests
