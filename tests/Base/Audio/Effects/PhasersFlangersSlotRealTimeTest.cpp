// The phasers and flangers in effect-unit slots under the audio thread's load, without
// allocation (EffectSlotLoad.h).
#include "tests/Base/Audio/Effects/EffectSlotLoad.h"

namespace PhasersFlangersSlotRealTimeTests {

using namespace Hcy::FX4;

TEST(PhasersFlangersSlotRealTime, TenThousandBlocksOfMovingControlsAndRestartsAllocateNothingOnTheAudioThread)
{
    const int32_t types[] = {PhaserHandType, PhaserEGType, PhaserLFOType, FlangerHandType, FlangerEGType, FlangerLFOType};
    EffectSlotLoad::runSlotsWithoutAllocation(types);
}

} // namespace PhasersFlangersSlotRealTimeTests
